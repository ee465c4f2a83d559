// Memory: the global allocator pair of the host tables, the caller's allocator that the
// embedding program hands to operations, and scratch pools (arenas freed all at once). All
// three draw on one memory ceiling: the bytes they hold at once may not pass the host's
// limit (config max_memory, VYR_MAX_MEMORY, else half the memory the process may use), so
// no image, however large it claims to be, takes more than the host allows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "host_internal.h"

namespace {

// --- the ceiling ----------------------------------------------------------------------------

std::string size_text(int64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char text[48];
  if (u == 0)
    snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  else
    snprintf(text, sizeof text, "%.1f %s", v, kUnits[u]);
  return text;
}

// Takes `size` bytes of the host's ceiling; false, with the limit named in the log, when
// they would pass it.
bool take_room(vyr_host* host, int64_t size) {
  if (!host) return true;
  const int64_t now = host->held_bytes.fetch_add(size) + size;
  if (host->memory_limit > 0 && now > host->memory_limit) {
    host->held_bytes.fetch_sub(size);
    vh_logf(VYR_LOG_ERROR,
            "a block of %s would pass the memory ceiling of %s (VYR_MAX_MEMORY); %s are in use",
            size_text(size).c_str(), size_text(host->memory_limit).c_str(),
            size_text(now - size).c_str());
    return false;
  }
  return true;
}

void give_room(vyr_host* host, int64_t size) {
  if (host) host->held_bytes.fetch_sub(size);
}

// Every block of the global and the caller's allocator carries its size in a head, so that
// the ceiling gets back what was taken whatever size the free is given.
constexpr uint64_t kMagic = 0x5659524D454D4F4Bull;        // "VYRMEMOK"
constexpr uint64_t kGlobalMagic = 0x5659524D454D474Cull;  // "VYRMEMGL"
struct alignas(16) block_head {
  uint64_t magic;
  int64_t size;
};

void* take_block(vyr_host* host, int32_t size, uint64_t magic) {
  if (size < 0) return nullptr;
  const int64_t total = static_cast<int64_t>(sizeof(block_head)) + size;
  if (!take_room(host, total)) return nullptr;
  auto* h = static_cast<block_head*>(calloc(1, static_cast<size_t>(total)));
  if (!h) {
    give_room(host, total);
    return nullptr;
  }
  h->magic = magic;
  h->size = size;
  return h + 1;
}

void give_block(vyr_host* host, block_head* h) {
  give_room(host, static_cast<int64_t>(sizeof(block_head)) + h->size);
  h->magic = 0;
  free(h);
}

// --- the global allocator: zero-filled blocks; frees come with size 0 and flags 4 -------

void* global_alloc(img_allocator*, int32_t size, uint32_t) {
  return take_block(vh_current(), size, kGlobalMagic);
}
void global_free(img_allocator*, void* block, int32_t, uint32_t) {
  if (!block) return;
  block_head* h = static_cast<block_head*>(block) - 1;
  if (h->magic != kGlobalMagic) {
    vh_logf(VYR_LOG_ERROR, "a block at %p given back to the global allocator is not one of its own",
            block);
    return;
  }
  give_block(vh_current(), h);
}

// --- the caller's allocator: each block carries its size so a wrong-size free is seen ----

vyr_host* owner(img_allocator* self) { return reinterpret_cast<vh_allocator*>(self)->host; }

void* caller_alloc(img_allocator* self, int32_t size, uint32_t) {
  vyr_host* host = owner(self);
  void* block = take_block(host, size, kMagic);
  if (!block) return nullptr;
  host->live_blocks += 1;
  host->live_bytes += size;
  return block;
}

void caller_free(img_allocator* self, void* block, int32_t size, uint32_t flags) {
  if (!block) return;
  block_head* h = static_cast<block_head*>(block) - 1;
  if (h->magic != kMagic) {
    vh_logf(VYR_LOG_ERROR, "a block at %p given back to the host's allocator is not one of its own",
            block);
    return;
  }
  if (size >= 0 && size != h->size)
    vh_logf(VYR_LOG_ERROR, "a block of %lld bytes was freed with the size %d (flags 0x%X)",
            static_cast<long long>(h->size), size, flags);
  vyr_host* host = owner(self);
  host->live_blocks -= 1;
  host->live_bytes -= h->size;
  give_block(host, h);
}

int64_t read_number_file(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char text[64] = "";
  const bool ok = fgets(text, sizeof text, f) != nullptr;
  fclose(f);
  if (!ok) return 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  return end != text && v > 0 ? static_cast<int64_t>(v) : 0;  // "max" reads as none
}

}  // namespace

int64_t vh_default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  int64_t usable = pages > 0 && page > 0 ? int64_t{pages} * page : int64_t{4} << 30;
  // A control group's limit (v2, then v1) is what the process may really use.
  for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    const int64_t cg = read_number_file(path);
    if (cg > 0 && cg < usable) usable = cg;
  }
  int64_t limit = usable / 2;
  if (limit < (int64_t{256} << 20)) limit = int64_t{256} << 20;
  if (limit > (int64_t{16} << 30)) limit = int64_t{16} << 30;
  return limit;
}

int64_t vh_parse_size(const char* text) {
  if (!text) return 0;
  while (*text == ' ') ++text;
  if (*text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  int shift = 0;
  switch (*end) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    case 't': case 'T': shift = 40; break;
    default: break;
  }
  if (shift) {
    ++end;
    if (*end == 'i' || *end == 'I') ++end;
    if (*end == 'b' || *end == 'B') ++end;
  } else if (*end == 'b' || *end == 'B') {
    ++end;
  }
  while (*end == ' ') ++end;
  if (*end || v == 0 || v > (uint64_t{1} << (62 - shift))) return 0;
  return static_cast<int64_t>(v << shift);
}

// --- pools ----------------------------------------------------------------------------------

struct vh_pool {
  img_allocator pair;  // first: the pool is handed out as its allocator
  vyr_host* host;      // whose ceiling the chunks count against
  size_t chunk_size;   // size of chunks after the first
  struct chunk {
    chunk* next;
    size_t size;
    size_t used;
  };
  chunk* chunks = nullptr;
};

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kChunkHead = (sizeof(vh_pool::chunk) + kAlign - 1) / kAlign * kAlign;
constexpr size_t kDefaultChunk = 64 * 1024;

vh_pool::chunk* new_chunk(vh_pool* p, size_t size) {
  if (!take_room(p->host, static_cast<int64_t>(kChunkHead + size))) return nullptr;
  auto* c = static_cast<vh_pool::chunk*>(calloc(1, kChunkHead + size));
  if (!c) {
    give_room(p->host, static_cast<int64_t>(kChunkHead + size));
    return nullptr;
  }
  c->size = size;
  return c;
}

// Blocks come from the newest chunk; a block that does not fit starts a new chunk of the
// pool's step (or of the block's size when larger). Chunks are calloc'd: zero-filled.
void* pool_alloc(img_allocator* self, int32_t size, uint32_t) {
  if (size < 0) return nullptr;
  vh_pool* p = reinterpret_cast<vh_pool*>(self);
  const size_t want = (static_cast<size_t>(size ? size : 1) + kAlign - 1) / kAlign * kAlign;
  vh_pool::chunk* c = p->chunks;
  if (!c || c->size - c->used < want) {
    c = new_chunk(p, want > p->chunk_size ? want : p->chunk_size);
    if (!c) return nullptr;
    c->next = p->chunks;
    p->chunks = c;
  }
  void* block = reinterpret_cast<char*>(c) + kChunkHead + c->used;
  c->used += want;
  return block;
}

// Single blocks are not given back; destroying the pool releases them all.
void pool_free(img_allocator*, void*, int32_t, uint32_t) {}

void pool_release(vh_pool* p) {
  for (vh_pool::chunk* c = p->chunks; c;) {
    vh_pool::chunk* next = c->next;
    give_room(p->host, static_cast<int64_t>(kChunkHead + c->size));
    free(c);
    c = next;
  }
  delete p;
}

}  // namespace

void vh_global_allocator_init(host_tables* tables) {
  tables->global_allocator.alloc = global_alloc;
  tables->global_allocator.free = global_free;
}

void vh_allocator_init(vyr_host* host) {
  host->allocator.pair.alloc = caller_alloc;
  host->allocator.pair.free = caller_free;
  host->allocator.host = host;
}

void vh_pools_destroy_all(vyr_host* host) {
  std::set<vh_pool*> left;
  {
    std::lock_guard<std::mutex> lock(host->objects_mutex);
    left.swap(host->pools);
  }
  for (vh_pool* p : left) pool_release(p);
}

extern "C" {

img_allocator* vh_host_global_allocator(void) {
  vyr_host* host = vh_current();
  return host ? &host->tables.global_allocator : nullptr;
}

// `size` is the first chunk's size, `step` the size of later chunks (defaults when 0 or
// below).
img_allocator* vh_host_pool_create(int32_t size, int32_t step, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return nullptr;
  vh_pool* p = new (std::nothrow) vh_pool;
  if (!p) return nullptr;
  p->pair.alloc = pool_alloc;
  p->pair.free = pool_free;
  p->host = host;
  p->chunk_size = step > 0 ? static_cast<size_t>(step) : kDefaultChunk;
  if (size > 0) {
    p->chunks = new_chunk(p, static_cast<size_t>(size));
    if (!p->chunks) {
      delete p;
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(host->objects_mutex);
  host->pools.insert(p);
  return &p->pair;
}

int32_t vh_host_pool_destroy(img_allocator* pool) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_pool* p = reinterpret_cast<vh_pool*>(pool);
  {
    std::lock_guard<std::mutex> lock(host->objects_mutex);
    if (!p || !host->pools.erase(p)) return VYR_HOST_E_BADARG;
  }
  pool_release(p);
  return 0;
}

img_allocator* vyr_host_allocator(vyr_host* host) { return host ? &host->allocator.pair : nullptr; }

int64_t vyr_host_memory_limit(vyr_host* host) { return host ? host->memory_limit : 0; }

int64_t vyr_host_memory_held(vyr_host* host) { return host ? host->held_bytes.load() : 0; }

void vyr_host_allocator_stats(vyr_host* host, int64_t* blocks, int64_t* bytes) {
  if (blocks) *blocks = host ? host->live_blocks.load() : 0;
  if (bytes) *bytes = host ? host->live_bytes.load() : 0;
}

}  // extern "C"
