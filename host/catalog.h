// Catalogs as the catalog services and the catalog search share them. Only host/*.cpp
// include this header.
#pragma once
#include <sqlite3.h>

#include <memory>
#include <string>

#include "stream.h"

struct vh_catdb {
  sqlite3* db = nullptr;
  std::string path;
  ~vh_catdb() {
    if (db) sqlite3_close_v2(db);
  }
};

struct vh_catalog {
  std::shared_ptr<vh_catdb> db;
  std::string library, name;  // upper case, for messages: LIB.NAME
  bool writable = false;
  bool held = false;  // held open by the catalog search service, not by a caller
};

// The upper-case form of a catalog, entry or type name of `length` bytes (trailing blanks
// and NULs dropped): 1 to `max` letters, digits, _ $ # @. False when it is not one.
bool vh_catalog_name(const char* text, size_t length, size_t max, std::string& out);

// Opens catalog `name` of library `library` (both upper case) for reading or writing;
// 0 and *out (registered with the host), or a negative host status.
int32_t vh_catalog_open(vyr_host* host, const std::string& library, const std::string& name,
                        bool write, vh_catalog** out);
// Unregisters and frees a catalog.
void vh_catalog_close(vyr_host* host, vh_catalog* c);
// True when the catalog holds an entry `name` of type `type`.
bool vh_catalog_has(vh_catalog* c, const std::string& name, const std::string& type);
