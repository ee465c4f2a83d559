// The catalog search service of the tasks: a catalog IMAGE entry that the catalog named does
// not hold is looked for in the catalogs of the search list, in order. A catalog found is
// the service's: it stays open until the host closes.
#include <new>

#include "catalog.h"

struct vh_search {
  struct place {
    std::string library, name;
    vh_catalog* open = nullptr;  // opened on first use, held
  };
  std::vector<place> list;
  std::mutex mutex;  // guards the opening of listed catalogs
};

namespace {

bool same(const vh_search::place& p, const std::string& library, const std::string& name) {
  return p.library == library && p.name == name;
}

// The named catalog holds the entry: opened for the question only.
bool named_has(vyr_host* host, const std::string& library, const std::string& name,
               const std::string& entry, const std::string& type) {
  vh_catalog* c = nullptr;
  if (vh_catalog_open(host, library, name, false, &c) != 0) return false;
  const bool has = vh_catalog_has(c, entry, type);
  vh_catalog_close(host, c);
  return has;
}

}  // namespace

void vh_search_create(vyr_host* host, const std::string& text) {
  vh_search* s = new (std::nothrow) vh_search;
  if (!s) return;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',')) ++pos;
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
    if (end == pos) break;
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    const size_t dot = word.find('.');
    vh_search::place p;
    if (dot == std::string::npos ||
        !vh_catalog_name(word.data(), dot, 8, p.library) ||
        !vh_catalog_name(word.data() + dot + 1, word.size() - dot - 1, 32, p.name)) {
      vh_logf(VYR_LOG_WARNING, "\"%s\" in the catalog search list is not LIBRARY.CATALOG; ignored",
              word.c_str());
      continue;
    }
    s->list.push_back(p);
  }
  if (s->list.empty()) {
    delete s;
    return;
  }
  host->search = s;
}

host_cat_search* vh_search_service(vyr_host* host) {
  return host && host->search ? reinterpret_cast<host_cat_search*>(host->search) : nullptr;
}

void vh_search_destroy(vyr_host* host) {
  vh_search* s = host->search;
  host->search = nullptr;
  if (!s) return;
  for (vh_search::place& p : s->list)
    if (p.open) vh_catalog_close(host, p.open);
  delete s;
}

extern "C" {

// 0: open the catalog named as usual (it holds the entry, or no listed catalog does);
// 1 with *found: the listed catalog that holds it.
int32_t vh_host_cat_lookup(host_cat_search* service, uint32_t, const char* library8,
                           const char* catalog, int32_t catalog_length, const char* entry,
                           int32_t entry_length, const char* type8, int32_t,
                           host_catalog** found) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (found) *found = nullptr;
  vh_search* s = host->search;
  if (!s || service != reinterpret_cast<host_cat_search*>(s) || !found) return VYR_HOST_E_BADARG;
  std::string library, name, entry_name, type;
  if (!vh_catalog_name(library8, 8, 8, library) || catalog_length < 0 || entry_length < 0 ||
      !vh_catalog_name(catalog, static_cast<size_t>(catalog_length), 32, name) ||
      !vh_catalog_name(entry, static_cast<size_t>(entry_length), 32, entry_name) ||
      !vh_catalog_name(type8, 8, 8, type))
    return 0;  // the usual open reports the name
  if (named_has(host, library, name, entry_name, type)) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  for (vh_search::place& p : s->list) {
    if (same(p, library, name)) continue;
    if (!p.open) {
      if (vh_catalog_open(host, p.library, p.name, false, &p.open) != 0) {
        p.open = nullptr;
        continue;
      }
      p.open->held = true;
    }
    if (vh_catalog_has(p.open, entry_name, type)) {
      *found = reinterpret_cast<host_catalog*>(p.open);
      return 1;
    }
  }
  return 0;
}

}  // extern "C"
