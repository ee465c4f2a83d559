// Interface vectors (publish / withdraw) and the loading of format and device modules: an
// 8-character module name maps to a lower-case file name ("VYRIGPNG" -> "vyrigpng.so")
// looked up in the directories of the module path and opened with dlopen.
#include <dlfcn.h>
#include <unistd.h>

#include <new>

#include "host_internal.h"

struct vh_module {
  void* dl = nullptr;
  std::string name;  // as asked, trailing blanks removed
  std::string path;
};

namespace {

bool registered(vyr_host* host, vh_module* m) {
  std::lock_guard<std::mutex> lock(host->objects_mutex);
  return host->modules.count(m) != 0;
}

// Closes one load of a module's shared object; the last load forgets it, so a later load
// attaches it again (dlclose may have unloaded it). Called with host->load_mutex held.
void close_load(vyr_host* host, void* dl) {
  auto it = host->module_loads.find(dl);
  if (it != host->module_loads.end() && --it->second <= 0) host->module_loads.erase(it);
  dlclose(dl);
}

std::string name_text(const char* name8) {
  std::string n;
  if (name8)
    for (int i = 0; i < 8 && name8[i] != '\0'; ++i) n.push_back(name8[i]);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}

}  // namespace

bool vh_module_file_name(const char* name, size_t length, std::string& file) {
  if (!name) return false;
  std::string n;
  for (size_t i = 0; i < length && name[i] != '\0'; ++i) n.push_back(name[i]);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty() || n.size() > 8) return false;
  for (char& c : n) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$' || c == '#' || c == '@' || c == '-';
    if (!ok) return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  file = n + ".so";
  return true;
}

bool vh_module_find(const std::string& path, const std::string& file, std::string& found) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(pos, end - pos);
    if (!dir.empty()) {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + file;
      if (access(candidate.c_str(), R_OK) == 0) {
        found = candidate;
        return true;
      }
    }
    pos = end + 1;
  }
  return false;
}

void vh_modules_unload_all(vyr_host* host) {
  std::lock_guard<std::mutex> load_lock(host->load_mutex);
  std::set<vh_module*> left;
  {
    std::lock_guard<std::mutex> lock(host->objects_mutex);
    left.swap(host->modules);
  }
  for (vh_module* m : left) {
    vh_logf(VYR_LOG_WARNING, "module %s was still loaded at close; unloaded", m->name.c_str());
    close_load(host, m->dl);
    delete m;
  }
}

extern "C" {

int32_t vh_host_publish_vector(uint32_t id, void* vector, uint32_t handle) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!vector) return VYR_HOST_E_BADARG;
  std::lock_guard<std::mutex> lock(host->vector_mutex);
  auto it = host->vectors.find(id);
  if (it != host->vectors.end() && it->second.second != handle) return VYR_HOST_E_PUBLISHED;
  host->vectors[id] = {vector, handle};
  return 0;
}

int32_t vh_host_withdraw_vector(uint32_t id) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(host->vector_mutex);
  return host->vectors.erase(id) ? 0 : VYR_HOST_E_NOVECTOR;
}

// The flags and the three words the module passes (0x4000, 1, 0, 1) ask for an ordinary
// load of a module private to the caller; this host loads every module that way.
int32_t vh_host_module_load(host_module** module, const char* name8, uint32_t, int32_t, int32_t,
                            int32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!module) return VYR_HOST_E_BADARG;
  *module = nullptr;
  const std::string name = name_text(name8);
  std::string file;
  if (!vh_module_file_name(name8, 8, file)) {
    vh_set_last_error("\"" + name + "\" is not a module name");
    return VYR_HOST_E_BADARG;
  }
  std::string path;
  if (!vh_module_find(host->module_path, file, path)) {
    vh_set_last_error("module " + name + " (" + file + ") is not in the module path \"" +
                      host->module_path + "\"");
    return VYR_HOST_E_NOMODULE;
  }
  // Loads are one at a time: a thread that loads a module another thread is loading waits
  // until the first load has attached it.
  std::lock_guard<std::mutex> load_lock(host->load_mutex);
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* e = dlerror();
    vh_set_last_error("cannot load module " + name + " from " + path + ": " +
                      (e ? e : "unknown error"));
    return VYR_HOST_E_BADMODULE;
  }
  vh_module* m = new (std::nothrow) vh_module;
  if (!m) {
    dlclose(dl);
    return VYR_HOST_E_NOMEM;
  }
  m->dl = dl;
  m->name = name;
  m->path = path;
  {
    std::lock_guard<std::mutex> lock(host->objects_mutex);
    host->modules.insert(m);
  }
  // A module that wants the host's services and the image module's vector takes them at its
  // first load; later loads of the same shared object find them in place.
  if (host->module_loads[dl]++ == 0)
    if (auto attach = reinterpret_cast<module_attach_fn>(dlsym(dl, VYR_MODULE_ATTACH_SYMBOL)))
      attach(&host->tables, vyr_host_vector(host), vyr_host_task(host));
  *module = reinterpret_cast<host_module*>(m);
  return 0;
}

int32_t vh_host_module_entry(host_module* module, module_entry_fn* entry) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_module* m = reinterpret_cast<vh_module*>(module);
  if (!m || !entry || !registered(host, m)) return VYR_HOST_E_BADARG;
  *entry = reinterpret_cast<module_entry_fn>(dlsym(m->dl, VYR_MODULE_ENTRY_SYMBOL));
  if (!*entry) {
    vh_set_last_error("module " + m->name + " (" + m->path + ") has no entry function " +
                      VYR_MODULE_ENTRY_SYMBOL);
    return VYR_HOST_E_BADMODULE;
  }
  return 0;
}

int32_t vh_host_module_unload(host_module* module, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_module* m = reinterpret_cast<vh_module*>(module);
  if (!m) return VYR_HOST_E_BADARG;
  std::lock_guard<std::mutex> load_lock(host->load_mutex);
  {
    std::lock_guard<std::mutex> lock(host->objects_mutex);
    if (!host->modules.erase(m)) return VYR_HOST_E_BADARG;
  }
  close_load(host, m->dl);
  delete m;
  return 0;
}

}  // extern "C"
