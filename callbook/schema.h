// The callbook database: an SQLite file with one table `callsign`, one row
// per call sign and one text column per field of the reply record, and a
// table `meta` (key, value) for the sources, the dates of the data and the
// schema version. Texts are stored in code page 437, the board's character
// set. Every program that reads or writes the callbook takes its names from
// here.
//
// One callbook holds the rows of several sources, each row marked with its
// source in column `source` (not a field of the reply record). An import
// replaces the rows of its own source and keeps the others. Schema version 1
// had no `source` column and held the rows of one source only, named in meta
// `source`; an import upgrades such a callbook, and readers take both.
#ifndef KELPO_CALLBOOK_SCHEMA_H_
#define KELPO_CALLBOOK_SCHEMA_H_

#include <string>
#include <string_view>

namespace kelpo::callbook {

inline constexpr int k_schema_version = 2;
// The version before column `source`.
inline constexpr int k_schema_version_single_source = 1;

struct column {
  int marker;        // field marker byte of the reply record, 181..205
  const char* name;  // column of table `callsign`
};

// In ascending marker order; 197 is not used.
inline constexpr column k_columns[] = {
    {181, "call"},          {182, "class"},      {183, "type"},
    {184, "first_name"},    {185, "middle"},     {186, "last_name"},
    {187, "suffix"},        {188, "street"},     {189, "attention"},
    {190, "po_box"},        {191, "city"},       {192, "state"},
    {193, "zip"},           {194, "granted"},    {195, "effective"},
    {196, "expires"},       {198, "previous_call"},
    {199, "previous_class"}, {200, "trustee"},   {201, "frn"},
    {202, "status"},        {203, "service_code"}, {204, "email"},
    {205, "grid"},
};
inline constexpr int k_column_count = sizeof(k_columns) / sizeof(k_columns[0]);

// Markers 194 to 205 form the extended part of a record: the first to go
// when a record would not fit the reply.
inline constexpr int k_first_extended_marker = 194;

inline constexpr char k_create_sql[] =
    "CREATE TABLE IF NOT EXISTS callsign ("
    "call TEXT PRIMARY KEY NOT NULL, class TEXT, type TEXT, first_name TEXT, "
    "middle TEXT, last_name TEXT, suffix TEXT, street TEXT, attention TEXT, "
    "po_box TEXT, city TEXT, state TEXT, zip TEXT, granted TEXT, "
    "effective TEXT, expires TEXT, previous_call TEXT, previous_class TEXT, "
    "trustee TEXT, frn TEXT, status TEXT, service_code TEXT, email TEXT, "
    "grid TEXT, source TEXT) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, "
    "value TEXT) WITHOUT ROWID;";

// Column `source`: after the reply record's columns, the last of the table.
inline constexpr char k_source_column[] = "source";
// Its values.
inline constexpr char k_source_uls[] = "uls";    // the US license data
inline constexpr char k_source_ised[] = "ised";  // Canada's certificate list
inline constexpr char k_source_tsv[] = "tsv";    // a tab-separated file
inline constexpr const char* k_sources[] = {k_source_uls, k_source_ised,
                                            k_source_tsv};

// Keys of table `meta`.
inline constexpr char k_meta_schema_version[] = "schema_version";
// The oldest of the sources' dates: how old the callbook's data is.
inline constexpr char k_meta_data_date[] = "data_date";  // YYYYMMDD
// Per source, as "<source>.<key>" (meta_key()): the file it came from, the
// date of its data (YYYYMMDD), when it was imported, and for the US data the
// last daily set applied.
inline constexpr char k_meta_source[] = "source";
inline constexpr char k_meta_imported_at[] = "imported_at";
inline constexpr char k_meta_last_update[] = "last_update";

// The meta key of `key` for `source`: "uls.data_date".
inline std::string meta_key(std::string_view source, std::string_view key) {
  std::string k(source);
  k += '.';
  k += key;
  return k;
}

// The source of every row of a schema 1 callbook, from its meta `source`
// text: the tab-separated importer wrote "tab-separated file: ...", the US
// importer everything else it wrote.
inline const char* single_source_of(std::string_view meta_source) {
  return meta_source.rfind("tab-separated file", 0) == 0 ? k_source_tsv
                                                         : k_source_uls;
}

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_SCHEMA_H_
