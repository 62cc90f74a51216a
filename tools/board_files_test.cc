// The sample board in examples/board: its generated files match their
// sources, its message files are numbered as the door counts, and the real
// door shows them as meant.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/site_files.h"
#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tools/board_config.h"
#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/directory_file.h"
#include "tools/message_numbers.h"
#include "tools/system_file.h"

namespace kelpo::tools {
namespace {

using kelpo::testing::bin_path;
using kelpo::testing::read_file;
using kelpo::testing::run_program;
using kelpo::testing::source_path;
using kelpo::testing::temp_dir;

std::string board_file(const std::string& name) {
  return source_path("examples/board/" + name);
}

const char* k_rebuild =
    "rebuild with: cmake --build build --target kelpo_update_board";

TEST(sample_board, caller_file_matches_its_source) {
  temp_dir dir;
  for (const char* name : {"KELPO.CFG", "SYSTEM.TXT"})
    dir.write(name, read_file(board_file(name)));
  auto r = run_program({bin_path("kelpo-board"), "add-caller", dir.path(),
                        "--list", board_file("src/callers.tsv")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = read_file(board_file("INF.SYS"));
  EXPECT_EQ(read_file(dir.file("INF.SYS")), bytes) << k_rebuild;
  ASSERT_EQ(bytes.size(), 4 * kelpo::k_caller_record_size);
  caller_record third = decode_caller_record(
      std::string_view(bytes).substr(2 * kelpo::k_caller_record_size));
  EXPECT_EQ(third.name, "QF4TEC");
  EXPECT_EQ(third.message_set, 1);
  EXPECT_EQ(third.text_I, "Dalia");
}

TEST(sample_board, directory_files_match_their_source) {
  temp_dir dir;
  auto r = run_program({bin_path("kelpo-directory"), "build",
                        board_file("directory.tsv"), "--dir", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"WP.SYS", "WP_SYS.NDX"}) {
    EXPECT_EQ(read_file(dir.file(name)), read_file(board_file(name)))
        << name << ": " << k_rebuild;
  }
  directory_listing l = read_directory(read_file(board_file("WP_SYS.NDX")),
                                       read_file(board_file("WP.SYS")));
  EXPECT_TRUE(l.problems.empty());
  EXPECT_EQ(l.entries.size(), 6u);
}

TEST(sample_board, configuration_and_system_file_read_as_meant) {
  board_config config;
  std::string err;
  ASSERT_TRUE(read_board_config(board_file("KELPO.CFG"), &config, &err)) << err;
  EXPECT_EQ(service_interrupt(config), 0x66);
  EXPECT_EQ(setting(config, 2), "SYSTEM.TXT");
  EXPECT_EQ(setting(config, 3), ".");
  EXPECT_EQ(setting(config, 4), "./");
  EXPECT_TRUE(setting_on(config, 5));
  EXPECT_TRUE(setting_on(config, 6));
  EXPECT_TRUE(config.split_lines.empty());
  EXPECT_EQ(message_file_for(config, 0), "KELPO.MSG");
  EXPECT_EQ(message_file_for(config, 1), "KELPO_ES.MSG");
  EXPECT_EQ(message_file_for(config, 2), "KELPO.MSG");

  system_file sys;
  ASSERT_TRUE(read_system_file(board_file("SYSTEM.TXT"), &sys));
  EXPECT_EQ(system_text_O(sys), "BFRBBS");
  EXPECT_EQ(system_text_c(sys), "Brambleton Falls Radio BBS");
  EXPECT_EQ(system_caller_dir(sys), "./");
  EXPECT_EQ(system_text_V(sys), "Alden Whitcombe");
}

message_numbering numbering_of(const std::string& name) {
  std::vector<text_piece> pieces;
  EXPECT_TRUE(read_text_pieces(board_file(name), k_message_piece, &pieces));
  return number_messages(pieces);
}

std::string label(const message_numbering& m, int n) {
  return cut_at_comment(m.labels.at(n - 1).text);
}

std::string block(const message_numbering& m, int n) {
  std::string s;
  for (int l : m.blocks.at(n - 1)) s += m.labels[l - 1].text;
  return s;
}

TEST(sample_board, message_files_have_every_number_in_its_place) {
  struct {
    const char* file;
    const char* labels[42];
    const char* prompt;
  } files[] = {
      {"KELPO.MSG",
       {"January",
        "February",
        "March",
        "April",
        "May",
        "June",
        "July",
        "August",
        "September",
        "October",
        "November",
        "December",
        "",
        " (PO Box)",
        "Granted:",
        "Effective:",
        "Expires:",
        "(label 18 is not used)",
        "Previous call:",
        "Previous class:",
        "Trustee:",
        "FRN:",
        "Status:",
        "Service:",
        "E-mail:",
        "Grid:",
        "Local note:",
        "(label 28 is not used)",
        "Club station",
        "Military recreation station",
        "RACES station",
        "Similar call signs in the callbook:",
        "CQ", "ITU", "", "Beam", "", "By its prefix:",
        "Call signs that match:",
        "More match than are shown: type more of the call to narrow it down.",
        "A pattern needs at least two letters or digits, for example Q1AB* or *ABC.",
        "No call sign in the callbook matches that pattern."},
       "\nCall sign (H for help, M or F for the menu, B to log off)? $\n"},
      {"KELPO_ES.MSG",
       {"enero",
        "febrero",
        "marzo",
        "abril",
        "mayo",
        "junio",
        "julio",
        "agosto",
        "septiembre",
        "octubre",
        "noviembre",
        "diciembre",
        "",
        " (apartado postal)",
        "Otorgada:",
        "Vigente desde:",
        "Vence:",
        "(etiqueta 18 sin uso)",
        "Indicativo anterior:",
        "Clase anterior:",
        "Responsable:",
        "FRN:",
        "Estado:",
        "Servicio:",
        "Correo:",
        "Localizador:",
        "Nota local:",
        "(etiqueta 28 sin uso)",
        "Estaci\xa2n de radioclub",
        "Estaci\xa2n militar recreativa",
        "Estaci\xa2n RACES",
        "Indicativos parecidos en el callbook:",
        "CQ", "UIT", "", "Rumbo", "", "Por su prefijo:",
        "Indicativos que coinciden:",
        "Hay m\xa0" "s de los que se muestran: escriba m\xa0" "s del indicativo para acotar.",
        "Un patr\xa2" "n necesita al menos dos letras o cifras, por ejemplo Q1AB* o *ABC.",
        "Ning\xa3" "n indicativo del callbook coincide con ese patr\xa2" "n."},
       "\n\xa8Indicativo (H ayuda, M o F men\xa3, B desconectar)? $\n"},
      {"KELPO_FR.MSG",
       {"janvier",
        "fevrier",
        "mars",
        "avril",
        "mai",
        "juin",
        "juillet",
        "aout",
        "septembre",
        "octobre",
        "novembre",
        "decembre",
        "",
        " (boite postale)",
        "Delivree le :",
        "En vigueur le :",
        "Expire le :",
        "(etiquette 18 inutilisee)",
        "Indicatif precedent :",
        "Classe precedente :",
        "Responsable :",
        "FRN :",
        "Etat :",
        "Service :",
        "E-mail :",
        "Locator :",
        "Note locale :",
        "(etiquette 28 inutilisee)",
        "Radio-club",
        "Station militaire de loisirs",
        "Station RACES",
        "Indicatifs voisins dans le callbook :",
        "CQ", "UIT", "", "Cap", "", "Selon son prefixe :",
        "Indicatifs correspondants :",
        "Il y en a plus que la liste n'en montre : precisez l'indicatif.",
        "Un motif doit fixer au moins deux lettres ou chiffres, ex. Q1AB* ou *ABC.",
        "Aucun indicatif du callbook ne correspond a ce motif."},
       "\nIndicatif (H aide, M ou F menu, B deconnexion) ? $\n"},
  };
  for (const auto& f : files) {
    message_numbering m = numbering_of(f.file);
    ASSERT_EQ(m.blocks.size(), 19u) << f.file;
    // Block 1 is exactly the 42 labels.
    EXPECT_EQ(m.blocks[0].size(), 42u) << f.file;
    for (int n = 1; n <= 42; ++n)
      EXPECT_EQ(label(m, n), f.labels[n - 1]) << f.file << " label " << n;
    EXPECT_EQ(block(m, 4), f.prompt) << f.file;
    std::vector<std::string> problems, notes;
    check_message_file(f.file, m, &problems, &notes);
    EXPECT_TRUE(problems.empty()) << problems[0];
    EXPECT_TRUE(notes.empty()) << notes[0];
  }
}

// A copy of the sample board in a temporary folder, so that the service's
// socket and nothing else lands beside the door's configuration.
struct board_copy {
  temp_dir dir;
  board_copy() {
    std::filesystem::copy(source_path("examples/board"), dir.path(),
                          std::filesystem::copy_options::recursive);
  }
  kelpo::testing::run_result door(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {bin_path("kelpo")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {dir.path(), {"PATH=/nonexistent"}, ""});
  }
};

std::string lf(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

TEST(sample_board, the_door_reports_a_club_in_the_sample_wording) {
  if (!kelpo::testing::file_exists(bin_path("kelpo")))
    GTEST_SKIP() << "no door built";
  board_copy board;
  kelpo::testing::fake_service service(board.dir.path());
  service.answers = {
      kelpo::testing::field_record({{181, "Q2XYZ"},
                                    {183, "C"},
                                    {186, "Hilltop Valley Amateur Radio Club"},
                                    {188, "400 Quarry Rd"},
                                    {189, "Attn Alden R Whitcombe"},
                                    {190, "17"},
                                    {191, "Brambleton Falls"},
                                    {192, "VT"},
                                    {193, "05999"},
                                    {194, "20180901"},
                                    {196, "20280901"},
                                    {198, "Q2OLD"},
                                    {200, "Q1ABC"},
                                    {202, "Active"}})};
  service.start();
  auto r = board.door({"1", "1", "0", "0", "q2xyz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      lf(r.out),
      "\n"
      "Q2XYZ      Club station \n"
      "Hilltop Valley Amateur Radio Club \n"
      "400 Quarry Rd\n"
      "Attn Alden R Whitcombe \n"
      "17 (PO Box) \n"
      "Brambleton Falls, VT  05999\n"
      "Sample callbook (invented calls)\n"
      "\n"
      "Granted: September 1 2018\n"
      "Expires: September 1 2028\n"
      "Call sign history:\n"
      "Previous call: Q2OLD\n"
      "Trustee: Q1ABC\n"
      "Status: Active\n"
      "Local note: Club meets Tuesdays 7pm at the fire hall, 400 Quarry Rd.\n"
      "\n"
      "Call sign (H for help, M or F for the menu, B to log off)? ");
}

TEST(sample_board, each_message_set_greets_its_callers) {
  if (!kelpo::testing::file_exists(bin_path("kelpo")))
    GTEST_SKIP() << "no door built";
  board_copy board;
  auto english = board.door({"1", "0", "0", "0"});
  EXPECT_EQ(english.status, 1);
  EXPECT_NE(lf(english.out)
                .find("Hello Alden (Q1ABC), welcome to the call sign lookup "
                      "of Brambleton Falls Radio BBS.\n"),
            std::string::npos)
      << english.out;
  auto spanish = board.door({"1", "0", "0", "2"});
  EXPECT_EQ(spanish.status, 1);
  EXPECT_NE(lf(spanish.out)
                .find("Hola Dalia (QF4TEC), bienvenido a la b\xa3squeda de "
                      "indicativos de Brambleton Falls Radio BBS.\n"),
            std::string::npos)
      << spanish.out;
  auto help = board.door({"1", "3", "0", "1", "h"});
  EXPECT_NE(lf(help.out).find("Signed on as Q8ZZ, Imogen.\n"),
            std::string::npos)
      << help.out;
  auto bye = board.door({"1", "4", "0", "3", "f"});
  EXPECT_EQ(bye.status, 0);
  EXPECT_EQ(lf(bye.out),
            "\n73, Percival - thanks for using the call sign lookup of "
            "Brambleton Falls Radio BBS.\n");
}

}  // namespace
}  // namespace kelpo::tools
