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

#include "service/protocol.h"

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
    {wire::k_field_call, "call"},
    {wire::k_field_class, "class"},
    {wire::k_field_type, "type"},
    {wire::k_field_first_name, "first_name"},
    {wire::k_field_middle, "middle"},
    {wire::k_field_last_name, "last_name"},
    {wire::k_field_suffix, "suffix"},
    {wire::k_field_street, "street"},
    {wire::k_field_attention, "attention"},
    {wire::k_field_po_box, "po_box"},
    {wire::k_field_city, "city"},
    {wire::k_field_state, "state"},
    {wire::k_field_zip, "zip"},
    {wire::k_field_granted, "granted"},
    {wire::k_field_effective, "effective"},
    {wire::k_field_expires, "expires"},
    {wire::k_field_previous_call, "previous_call"},
    {wire::k_field_previous_class, "previous_class"},
    {wire::k_field_trustee, "trustee"},
    {wire::k_field_frn, "frn"},
    {wire::k_field_status, "status"},
    {wire::k_field_service_code, "service_code"},
    {wire::k_field_email, "email"},
    {wire::k_field_grid, "grid"},
};
inline constexpr int k_column_count = sizeof(k_columns) / sizeof(k_columns[0]);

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
