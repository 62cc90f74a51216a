#include "callbook/cp437.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kelpo::callbook {
namespace {

// Unicode code points of CP437 bytes 80 to FF hex.
constexpr uint16_t k_upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// Windows-1252 bytes 80 to 9F hex as code points; 0 where it has none.
constexpr uint16_t k_windows_1252[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

struct accent_fold {
  uint32_t code_point;
  const char* ascii;
};

struct composition {
  char base;
  uint16_t mark;
  unsigned char byte;
};

// {code point, ASCII replacement}, sorted by code point.
constexpr accent_fold k_folds[] = {
    {0xC0, "A"},   {0xC1, "A"},   {0xC2, "A"},   {0xC3, "A"},   {0xC8, "E"},
    {0xCA, "E"},   {0xCB, "E"},   {0xCC, "I"},   {0xCD, "I"},   {0xCE, "I"},
    {0xCF, "I"},   {0xD0, "D"},   {0xD2, "O"},   {0xD3, "O"},   {0xD4, "O"},
    {0xD5, "O"},   {0xD8, "O"},   {0xD9, "U"},   {0xDA, "U"},   {0xDB, "U"},
    {0xDD, "Y"},   {0xDE, "Th"},  {0xE3, "a"},   {0xF0, "d"},   {0xF5, "o"},   {0xF8, "o"},
    {0xFD, "y"},   {0xFE, "th"},  {0x100, "A"},  {0x101, "a"},  {0x102, "A"},  {0x103, "a"},
    {0x104, "A"},  {0x105, "a"},  {0x106, "C"},  {0x107, "c"},  {0x108, "C"},
    {0x109, "c"},  {0x10A, "C"},  {0x10B, "c"},  {0x10C, "C"},  {0x10D, "c"},
    {0x10E, "D"},  {0x10F, "d"},  {0x110, "D"},  {0x111, "d"},  {0x112, "E"},
    {0x113, "e"},  {0x114, "E"},  {0x115, "e"},  {0x116, "E"},  {0x117, "e"},
    {0x118, "E"},  {0x119, "e"},  {0x11A, "E"},  {0x11B, "e"},  {0x11C, "G"},
    {0x11D, "g"},  {0x11E, "G"},  {0x11F, "g"},  {0x120, "G"},  {0x121, "g"},
    {0x122, "G"},  {0x123, "g"},  {0x124, "H"},  {0x125, "h"},  {0x126, "H"},
    {0x127, "h"},  {0x128, "I"},  {0x129, "i"},  {0x12A, "I"},  {0x12B, "i"},
    {0x12C, "I"},  {0x12D, "i"},  {0x12E, "I"},  {0x12F, "i"},  {0x130, "I"},
    {0x131, "i"},  {0x132, "IJ"}, {0x133, "ij"}, {0x134, "J"},  {0x135, "j"},
    {0x136, "K"},  {0x137, "k"},  {0x138, "q"},  {0x139, "L"},  {0x13A, "l"},
    {0x13B, "L"},  {0x13C, "l"},  {0x13D, "L"},  {0x13E, "l"},  {0x13F, "L"},
    {0x140, "l"},  {0x141, "L"},  {0x142, "l"},  {0x143, "N"},  {0x144, "n"},
    {0x145, "N"},  {0x146, "n"},  {0x147, "N"},  {0x148, "n"},  {0x149, "n"},
    {0x14A, "N"},  {0x14B, "n"},  {0x14C, "O"},  {0x14D, "o"},  {0x14E, "O"},  {0x14F, "o"},  {0x150, "O"},
    {0x151, "o"},  {0x152, "OE"}, {0x153, "oe"}, {0x154, "R"},  {0x155, "r"},
    {0x156, "R"},  {0x157, "r"},  {0x158, "R"},  {0x159, "r"},  {0x15A, "S"},
    {0x15B, "s"},  {0x15C, "S"},  {0x15D, "s"},  {0x15E, "S"},  {0x15F, "s"},
    {0x160, "S"},  {0x161, "s"},  {0x162, "T"},  {0x163, "t"},  {0x164, "T"},
    {0x165, "t"},  {0x166, "T"},  {0x167, "t"},  {0x168, "U"},  {0x169, "u"},
    {0x16A, "U"},  {0x16B, "u"},  {0x16C, "U"},  {0x16D, "u"},  {0x16E, "U"},
    {0x16F, "u"},  {0x170, "U"},  {0x171, "u"},  {0x172, "U"},  {0x173, "u"},
    {0x174, "W"},  {0x175, "w"},  {0x176, "Y"},  {0x177, "y"},  {0x178, "Y"},
    {0x179, "Z"},  {0x17A, "z"},  {0x17B, "Z"},  {0x17C, "z"},  {0x17D, "Z"},
    {0x17E, "z"},  {0x17F, "s"},  {0x180, "b"},  {0x181, "B"},  {0x187, "C"},
    {0x188, "c"},  {0x189, "D"},  {0x18A, "D"},  {0x191, "F"},  {0x193, "G"},
    {0x197, "I"},  {0x198, "K"},  {0x199, "k"},  {0x19A, "l"},  {0x19D, "N"},
    {0x19E, "n"},  {0x1A0, "O"},  {0x1A1, "o"},  {0x1A4, "P"},  {0x1A5, "p"},
    {0x1AB, "t"},  {0x1AC, "T"},  {0x1AD, "t"},  {0x1AE, "T"},  {0x1AF, "U"},
    {0x1B0, "u"},  {0x1B2, "V"},  {0x1B3, "Y"},  {0x1B4, "y"},  {0x1B5, "Z"},
    {0x1B6, "z"},  {0x1CD, "A"},  {0x1CE, "a"},  {0x1CF, "I"},  {0x1D0, "i"},
    {0x1D1, "O"},  {0x1D2, "o"},  {0x1D3, "U"},  {0x1D4, "u"},  {0x1D5, "U"},
    {0x1D6, "u"},  {0x1D7, "U"},  {0x1D8, "u"},  {0x1D9, "U"},  {0x1DA, "u"},
    {0x1DB, "U"},  {0x1DC, "u"},  {0x1DE, "A"},  {0x1DF, "a"},  {0x1E0, "A"},
    {0x1E1, "a"},  {0x1E6, "G"},  {0x1E7, "g"},  {0x1E8, "K"},  {0x1E9, "k"},
    {0x1EA, "O"},  {0x1EB, "o"},  {0x1EC, "O"},  {0x1ED, "o"},  {0x1F0, "j"},
    {0x1F4, "G"},  {0x1F5, "g"},  {0x1F8, "N"},  {0x1F9, "n"},  {0x1FA, "A"},
    {0x1FB, "a"},  {0x1FC, "AE"}, {0x1FD, "ae"}, {0x1FE, "O"},
    {0x1FF, "o"},  {0x200, "A"},  {0x201, "a"},  {0x202, "A"},  {0x203, "a"},
    {0x204, "E"},  {0x205, "e"},  {0x206, "E"},  {0x207, "e"},  {0x208, "I"},
    {0x209, "i"},  {0x20A, "I"},  {0x20B, "i"},  {0x20C, "O"},  {0x20D, "o"},
    {0x20E, "O"},  {0x20F, "o"},  {0x210, "R"},  {0x211, "r"},  {0x212, "R"},
    {0x213, "r"},  {0x214, "U"},  {0x215, "u"},  {0x216, "U"},  {0x217, "u"},
    {0x218, "S"},  {0x219, "s"},  {0x21A, "T"},  {0x21B, "t"},  {0x21E, "H"},
    {0x21F, "h"},  {0x226, "A"},  {0x227, "a"},  {0x228, "E"},  {0x229, "e"},
    {0x22A, "O"},  {0x22B, "o"},  {0x22C, "O"},  {0x22D, "o"},  {0x22E, "O"},
    {0x22F, "o"},  {0x230, "O"},  {0x231, "o"},  {0x232, "Y"},  {0x233, "y"},
    {0x1E00, "A"}, {0x1E01, "a"}, {0x1E02, "B"}, {0x1E03, "b"}, {0x1E04, "B"},
    {0x1E05, "b"}, {0x1E06, "B"}, {0x1E07, "b"}, {0x1E08, "C"}, {0x1E09, "c"},
    {0x1E0A, "D"}, {0x1E0B, "d"}, {0x1E0C, "D"}, {0x1E0D, "d"}, {0x1E0E, "D"},
    {0x1E0F, "d"}, {0x1E10, "D"}, {0x1E11, "d"}, {0x1E12, "D"}, {0x1E13, "d"},
    {0x1E14, "E"}, {0x1E15, "e"}, {0x1E16, "E"}, {0x1E17, "e"}, {0x1E18, "E"},
    {0x1E19, "e"}, {0x1E1A, "E"}, {0x1E1B, "e"}, {0x1E1C, "E"}, {0x1E1D, "e"},
    {0x1E1E, "F"}, {0x1E1F, "f"}, {0x1E20, "G"}, {0x1E21, "g"}, {0x1E22, "H"},
    {0x1E23, "h"}, {0x1E24, "H"}, {0x1E25, "h"}, {0x1E26, "H"}, {0x1E27, "h"},
    {0x1E28, "H"}, {0x1E29, "h"}, {0x1E2A, "H"}, {0x1E2B, "h"}, {0x1E2C, "I"},
    {0x1E2D, "i"}, {0x1E2E, "I"}, {0x1E2F, "i"}, {0x1E30, "K"}, {0x1E31, "k"},
    {0x1E32, "K"}, {0x1E33, "k"}, {0x1E34, "K"}, {0x1E35, "k"}, {0x1E36, "L"},
    {0x1E37, "l"}, {0x1E38, "L"}, {0x1E39, "l"}, {0x1E3A, "L"}, {0x1E3B, "l"},
    {0x1E3C, "L"}, {0x1E3D, "l"}, {0x1E3E, "M"}, {0x1E3F, "m"}, {0x1E40, "M"},
    {0x1E41, "m"}, {0x1E42, "M"}, {0x1E43, "m"}, {0x1E44, "N"}, {0x1E45, "n"},
    {0x1E46, "N"}, {0x1E47, "n"}, {0x1E48, "N"}, {0x1E49, "n"}, {0x1E4A, "N"},
    {0x1E4B, "n"}, {0x1E4C, "O"}, {0x1E4D, "o"}, {0x1E4E, "O"}, {0x1E4F, "o"},
    {0x1E50, "O"}, {0x1E51, "o"}, {0x1E52, "O"}, {0x1E53, "o"}, {0x1E54, "P"},
    {0x1E55, "p"}, {0x1E56, "P"}, {0x1E57, "p"}, {0x1E58, "R"}, {0x1E59, "r"},
    {0x1E5A, "R"}, {0x1E5B, "r"}, {0x1E5C, "R"}, {0x1E5D, "r"}, {0x1E5E, "R"},
    {0x1E5F, "r"}, {0x1E60, "S"}, {0x1E61, "s"}, {0x1E62, "S"}, {0x1E63, "s"},
    {0x1E64, "S"}, {0x1E65, "s"}, {0x1E66, "S"}, {0x1E67, "s"}, {0x1E68, "S"},
    {0x1E69, "s"}, {0x1E6A, "T"}, {0x1E6B, "t"}, {0x1E6C, "T"}, {0x1E6D, "t"},
    {0x1E6E, "T"}, {0x1E6F, "t"}, {0x1E70, "T"}, {0x1E71, "t"}, {0x1E72, "U"},
    {0x1E73, "u"}, {0x1E74, "U"}, {0x1E75, "u"}, {0x1E76, "U"}, {0x1E77, "u"},
    {0x1E78, "U"}, {0x1E79, "u"}, {0x1E7A, "U"}, {0x1E7B, "u"}, {0x1E7C, "V"},
    {0x1E7D, "v"}, {0x1E7E, "V"}, {0x1E7F, "v"}, {0x1E80, "W"}, {0x1E81, "w"},
    {0x1E82, "W"}, {0x1E83, "w"}, {0x1E84, "W"}, {0x1E85, "w"}, {0x1E86, "W"},
    {0x1E87, "w"}, {0x1E88, "W"}, {0x1E89, "w"}, {0x1E8A, "X"}, {0x1E8B, "x"},
    {0x1E8C, "X"}, {0x1E8D, "x"}, {0x1E8E, "Y"}, {0x1E8F, "y"}, {0x1E90, "Z"},
    {0x1E91, "z"}, {0x1E92, "Z"}, {0x1E93, "z"}, {0x1E94, "Z"}, {0x1E95, "z"},
    {0x1E96, "h"}, {0x1E97, "t"}, {0x1E98, "w"}, {0x1E99, "y"}, {0x1E9E, "SS"},
    {0x1EA0, "A"}, {0x1EA1, "a"}, {0x1EA2, "A"}, {0x1EA3, "a"}, {0x1EA4, "A"},
    {0x1EA5, "a"}, {0x1EA6, "A"}, {0x1EA7, "a"}, {0x1EA8, "A"}, {0x1EA9, "a"},
    {0x1EAA, "A"}, {0x1EAB, "a"}, {0x1EAC, "A"}, {0x1EAD, "a"}, {0x1EAE, "A"},
    {0x1EAF, "a"}, {0x1EB0, "A"}, {0x1EB1, "a"}, {0x1EB2, "A"}, {0x1EB3, "a"},
    {0x1EB4, "A"}, {0x1EB5, "a"}, {0x1EB6, "A"}, {0x1EB7, "a"}, {0x1EB8, "E"},
    {0x1EB9, "e"}, {0x1EBA, "E"}, {0x1EBB, "e"}, {0x1EBC, "E"}, {0x1EBD, "e"},
    {0x1EBE, "E"}, {0x1EBF, "e"}, {0x1EC0, "E"}, {0x1EC1, "e"}, {0x1EC2, "E"},
    {0x1EC3, "e"}, {0x1EC4, "E"}, {0x1EC5, "e"}, {0x1EC6, "E"}, {0x1EC7, "e"},
    {0x1EC8, "I"}, {0x1EC9, "i"}, {0x1ECA, "I"}, {0x1ECB, "i"}, {0x1ECC, "O"},
    {0x1ECD, "o"}, {0x1ECE, "O"}, {0x1ECF, "o"}, {0x1ED0, "O"}, {0x1ED1, "o"},
    {0x1ED2, "O"}, {0x1ED3, "o"}, {0x1ED4, "O"}, {0x1ED5, "o"}, {0x1ED6, "O"},
    {0x1ED7, "o"}, {0x1ED8, "O"}, {0x1ED9, "o"}, {0x1EDA, "O"}, {0x1EDB, "o"},
    {0x1EDC, "O"}, {0x1EDD, "o"}, {0x1EDE, "O"}, {0x1EDF, "o"}, {0x1EE0, "O"},
    {0x1EE1, "o"}, {0x1EE2, "O"}, {0x1EE3, "o"}, {0x1EE4, "U"}, {0x1EE5, "u"},
    {0x1EE6, "U"}, {0x1EE7, "u"}, {0x1EE8, "U"}, {0x1EE9, "u"}, {0x1EEA, "U"},
    {0x1EEB, "u"}, {0x1EEC, "U"}, {0x1EED, "u"}, {0x1EEE, "U"}, {0x1EEF, "u"},
    {0x1EF0, "U"}, {0x1EF1, "u"}, {0x1EF2, "Y"}, {0x1EF3, "y"}, {0x1EF4, "Y"},
    {0x1EF5, "y"}, {0x1EF6, "Y"}, {0x1EF7, "y"}, {0x1EF8, "Y"}, {0x1EF9, "y"},
};
// {ASCII base, combining mark, CP437 byte} for letters CP437 has whole.
constexpr composition k_compositions[] = {
    {'C', 0x327, 0x80}, {'u', 0x308, 0x81}, {'e', 0x301, 0x82},
    {'a', 0x302, 0x83}, {'a', 0x308, 0x84}, {'a', 0x300, 0x85},
    {'a', 0x30A, 0x86}, {'c', 0x327, 0x87}, {'e', 0x302, 0x88},
    {'e', 0x308, 0x89}, {'e', 0x300, 0x8A}, {'i', 0x308, 0x8B},
    {'i', 0x302, 0x8C}, {'i', 0x300, 0x8D}, {'A', 0x308, 0x8E},
    {'A', 0x30A, 0x8F}, {'E', 0x301, 0x90}, {'o', 0x302, 0x93},
    {'o', 0x308, 0x94}, {'o', 0x300, 0x95}, {'u', 0x302, 0x96},
    {'u', 0x300, 0x97}, {'y', 0x308, 0x98}, {'O', 0x308, 0x99},
    {'U', 0x308, 0x9A}, {'a', 0x301, 0xA0}, {'i', 0x301, 0xA1},
    {'o', 0x301, 0xA2}, {'u', 0x301, 0xA3}, {'n', 0x303, 0xA4},
    {'N', 0x303, 0xA5},
};

// Punctuation and spaces outside CP437 that have a plain ASCII look-alike.
struct ascii_form {
  uint32_t code_point;
  const char* ascii;  // empty: the character is dropped
};
constexpr ascii_form k_ascii_forms[] = {
    {0x00A0, " "},  {0x00AD, ""},   {0x02B9, "'"},  {0x02BA, "\""},
    {0x02BC, "'"},  {0x02C6, "^"},  {0x02DC, "~"},  {0x2000, " "},
    {0x2001, " "},  {0x2002, " "},  {0x2003, " "},  {0x2004, " "},
    {0x2005, " "},  {0x2006, " "},  {0x2007, " "},  {0x2008, " "},
    {0x2009, " "},  {0x200A, " "},  {0x200B, ""},   {0x200C, ""},
    {0x200D, ""},   {0x2010, "-"},  {0x2011, "-"},  {0x2012, "-"},
    {0x2013, "-"},  {0x2014, "-"},  {0x2015, "-"},  {0x2018, "'"},
    {0x2019, "'"},  {0x201A, "'"},  {0x201B, "'"},  {0x201C, "\""},
    {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2026, "..."},
    {0x202F, " "},  {0x2032, "'"},  {0x2033, "\""}, {0x2039, "<"},
    {0x203A, ">"},  {0x205F, " "},  {0x2060, ""},   {0x2212, "-"},
    {0x3000, " "},  {0xFEFF, ""},
};

// Code point to CP437 byte for the upper half, sorted by code point.
struct reverse_entry {
  uint32_t code_point;
  unsigned char byte;
};
struct reverse_table {
  reverse_entry entries[128];
};

constexpr reverse_table make_reverse_table() {
  reverse_table t{};
  for (int i = 0; i < 128; ++i) {
    t.entries[i] = {k_upper_half[i], static_cast<unsigned char>(0x80 + i)};
  }
  // Insertion sort: this runs at compile time on 128 entries.
  for (int i = 1; i < 128; ++i) {
    reverse_entry e = t.entries[i];
    int j = i - 1;
    while (j >= 0 && t.entries[j].code_point > e.code_point) {
      t.entries[j + 1] = t.entries[j];
      --j;
    }
    t.entries[j + 1] = e;
  }
  return t;
}
constexpr reverse_table k_reverse = make_reverse_table();

template <typename T, size_t n>
const T* find_code_point(const T (&table)[n], uint32_t cp) {
  const T* it = std::lower_bound(
      table, table + n, cp,
      [](const T& e, uint32_t value) { return e.code_point < value; });
  return it != table + n && it->code_point == cp ? it : nullptr;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decodes one well-formed UTF-8 sequence at text[i] (first byte >= 80 hex).
// Returns its length, or 0 when the bytes there are not well-formed.
size_t decode_utf8(std::string_view text, size_t i, uint32_t* cp) {
  const auto byte = [&](size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  unsigned char b0 = byte(i);
  size_t len;
  uint32_t value;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  *cp = value;
  return len;
}

// Merges a combining accent into the ASCII letter at (*out)[letter_at] when
// CP437 has the accented letter; returns whether it did.
bool merge_accent(uint32_t mark, size_t letter_at, std::string* out) {
  char base = (*out)[letter_at];
  for (const composition& c : k_compositions) {
    if (c.base == base && c.mark == mark) {
      (*out)[letter_at] = static_cast<char>(c.byte);
      return true;
    }
  }
  return false;
}

// Appends the CP437 form of a code point of 80 hex or more that is not a
// combining accent.
void append_code_point(uint32_t cp, std::string* out) {
  if (const ascii_form* f = find_code_point(k_ascii_forms, cp)) {
    out->append(f->ascii);
    return;
  }
  if (const reverse_entry* r = find_code_point(k_reverse.entries, cp)) {
    out->push_back(static_cast<char>(r->byte));
    return;
  }
  if (const accent_fold* f = find_code_point(k_folds, cp)) {
    out->append(f->ascii);
    return;
  }
  if (cp >= 0xFF01 && cp <= 0xFF5E) {  // full-width ASCII
    out->push_back(static_cast<char>(cp - 0xFEE0));
    return;
  }
  out->push_back('?');
}

}  // namespace

void append_cp437(std::string_view text, std::string* out) {
  size_t letter_at = std::string::npos;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if (b >= 0x20 && b < 0x7F) {
        out->push_back(static_cast<char>(b));
        letter_at = is_ascii_letter(static_cast<char>(b)) ? out->size() - 1
                                                          : std::string::npos;
      } else if (b >= 0x09 && b <= 0x0D) {
        out->push_back(' ');
        letter_at = std::string::npos;
      }
      continue;
    }
    uint32_t cp = 0;
    size_t len = decode_utf8(text, i, &cp);
    if (len == 0) {
      // A lone byte: Windows-1252, whose upper half above 9F is Latin-1.
      len = 1;
      cp = b >= 0xA0 ? b : k_windows_1252[b - 0x80];
      if (cp == 0) {
        out->push_back('?');
        i += len;
        letter_at = std::string::npos;
        continue;
      }
    }
    i += len;
    if (cp >= 0x0300 && cp <= 0x036F) {
      // A combining accent: merged into the letter before it when CP437 has
      // the pair, otherwise dropped, so the letter loses its accent. Later
      // accents on the same letter are dropped too.
      if (letter_at != std::string::npos && merge_accent(cp, letter_at, out)) {
        letter_at = std::string::npos;
      }
      continue;
    }
    append_code_point(cp, out);
    letter_at = std::string::npos;
  }
}

bool exact_cp437(std::string_view text, std::string* out,
                 std::string* refused) {
  std::string held;
  size_t letter_at = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      held.push_back(static_cast<char>(b));
      letter_at = is_ascii_letter(static_cast<char>(b)) ? held.size() - 1
                                                        : std::string::npos;
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = decode_utf8(text, i, &cp);
    if (len == 0) {
      static const char k_hex[] = "0123456789ABCDEF";
      *refused = std::string("the byte ") + k_hex[b >> 4] + k_hex[b & 15] +
                 " hex, which is not UTF-8";
      return false;
    }
    const reverse_entry* r = find_code_point(k_reverse.entries, cp);
    bool merged = cp >= 0x0300 && cp <= 0x036F &&
                  letter_at != std::string::npos &&
                  merge_accent(cp, letter_at, &held);
    if (!merged && r == nullptr) {
      refused->assign(text.substr(i, len));
      return false;
    }
    if (!merged) held.push_back(static_cast<char>(r->byte));
    letter_at = std::string::npos;
    i += len;
  }
  *out = std::move(held);
  return true;
}

std::string to_cp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_cp437(text, &out);
  return out;
}

void append_cp437_trimmed(std::string_view text, std::string* out) {
  const size_t start = out->size();
  append_cp437(text, out);
  size_t end = out->size();
  while (end > start && (*out)[end - 1] == ' ') --end;
  size_t lead = start;
  while (lead < end && (*out)[lead] == ' ') ++lead;
  out->resize(end);
  out->erase(start, lead - start);
}

void append_utf8_from_cp437(std::string_view text, std::string* out) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out->push_back(c);
      continue;
    }
    uint32_t cp = k_upper_half[b - 0x80];
    if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

}  // namespace kelpo::callbook
