// Memory: the global allocator pair of the host tables, the caller's allocator that the
// embedding program hands to operations, and scratch pools (arenas freed all at once).
#include <stdlib.h>
#include <string.h>

#include <new>

#include "host_internal.h"

namespace {

// --- the global allocator: zero-filled blocks; frees come with size 0 and flags 4 -------

void* global_alloc(img_allocator*, int32_t size, uint32_t) {
  if (size < 0) return nullptr;
  return calloc(1, size ? static_cast<size_t>(size) : 1);
}
void global_free(img_allocator*, void* block, int32_t, uint32_t) { free(block); }

// --- the caller's allocator: each block carries its size so a wrong-size free is seen ----

constexpr uint64_t kMagic = 0x5659524D454D4F4Bull;  // "VYRMEMOK"
struct alignas(16) block_head {
  uint64_t magic;
  int64_t size;
};

vyr_host* owner(img_allocator* self) { return reinterpret_cast<vh_allocator*>(self)->host; }

void* caller_alloc(img_allocator* self, int32_t size, uint32_t) {
  if (size < 0) return nullptr;
  auto* h = static_cast<block_head*>(calloc(1, sizeof(block_head) + static_cast<size_t>(size)));
  if (!h) return nullptr;
  h->magic = kMagic;
  h->size = size;
  vyr_host* host = owner(self);
  host->live_blocks += 1;
  host->live_bytes += size;
  return h + 1;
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
  h->magic = 0;
  free(h);
}

}  // namespace

// --- pools ----------------------------------------------------------------------------------

struct vh_pool {
  img_allocator pair;  // first: the pool is handed out as its allocator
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

vh_pool::chunk* new_chunk(size_t size) {
  auto* c = static_cast<vh_pool::chunk*>(calloc(1, kChunkHead + size));
  if (!c) return nullptr;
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
    c = new_chunk(want > p->chunk_size ? want : p->chunk_size);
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
  p->chunk_size = step > 0 ? static_cast<size_t>(step) : kDefaultChunk;
  if (size > 0) {
    p->chunks = new_chunk(static_cast<size_t>(size));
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

void vyr_host_allocator_stats(vyr_host* host, int64_t* blocks, int64_t* bytes) {
  if (blocks) *blocks = host ? host->live_blocks.load() : 0;
  if (bytes) *bytes = host ? host->live_bytes.load() : 0;
}

}  // extern "C"
