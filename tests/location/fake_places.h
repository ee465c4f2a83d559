// A scripted host of places for the location tests: files, directories with members,
// file references and catalogs held in memory. Installs its file, directory, member and
// catalog services into a test host, records each call and the requests, and counts what
// is open so a test can check that everything opened was closed.
#pragma once
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/test_host.h"

struct fake_places {
  explicit fake_places(test_host& th);
  ~fake_places();

  // What exists.
  std::set<std::string> files;                     // physical paths
  std::map<std::string, std::string> named_refs;   // assigned reference -> path
  std::map<std::string, std::set<std::string>> dirs;  // directory path -> members
  struct entry {
    std::string type;  // "IMAGE   " / "IMAGELNK"
  };
  // "LIB.CAT" (library blank-stripped) -> entries by name
  std::map<std::string, std::map<std::string, entry>> catalogs;
  int32_t record_length = 80;

  // Scripted failures.
  int32_t file_open_status = 0;   // when non-zero, every file open answers it
  int32_t dir_open_status = 0;
  int32_t cat_open_status = 0;    // negative: the catalog open fails with it
  int32_t entry_open_status = 0;
  int32_t member_check_status = 0;  // answered by host_member_check when non-zero
  // Answers of the closes by service ("file_close", "member_close", "dir_close",
  // "entry_close", "cat_close"); 0 when not named.
  std::map<std::string, int32_t> close_status;
  // The catalog search service: answer and the catalog it gives.
  int32_t lookup_status = 0;
  bool lookup_gives_catalog = false;

  // What happened.
  std::vector<std::string> calls;  // "file_open REF", "dir_close", ...
  file_open_request last_file_request{};
  cat_open_request last_cat_request{};
  entry_open_request last_entry_request{};
  std::string last_lookup;  // "LIB|CAT|ENTRY|TYPE|mode"
  int open_refs = 0, open_files = 0, open_dirs = 0, open_members = 0, open_catalogs = 0,
      open_entries = 0;
  bool all_closed() const {
    return open_refs == 0 && open_files == 0 && open_dirs == 0 && open_members == 0 &&
           open_catalogs == 0 && open_entries == 0;
  }
  bool called(const std::string& prefix) const;

  // The objects handed out.
  struct stream_obj {
    host_stream head;
    std::string what;
  };
  std::vector<std::unique_ptr<stream_obj>> streams;
  std::vector<std::unique_ptr<std::string>> dir_objs, cat_objs;
  host_catalog* search_catalog();  // the catalog the search service owns

  static fake_places* current();

 private:
  fake_places* previous_;
  std::string search_catalog_;
};

// The task of the test host with a catalog search service offered.
void offer_catalog_search(test_host& th);
