// Memory: the global allocator pair of the host tables, the caller's allocator that the
// embedding program hands to operations, and scratch pools (arenas freed all at once). All
// three draw on one memory ceiling: the bytes they hold at once may not pass the host's
// limit (config max_memory, VYR_MAX_MEMORY, else half the memory the process may use), so
// no image, however large it claims to be, takes more than the host allows.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mman.h>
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

// Blocks of 32 MiB and more (large images) are mapped by themselves with their pages made
// at once: one call instead of a page fault for every 4 KiB that the first pass over a
// picture of 200 MB touches (fifty thousand faults). A block whose pages cannot be made is
// refused here (null), not later by a fault. Smaller blocks stay with calloc, whose freed
// memory is reused without faults. Mapped memory is zero-filled as calloc's is; whether a
// block was mapped follows from its size alone, so its free needs nothing more. (Huge pages
// were measured and left out: on virtual machines that hand free memory back to their
// host, a fresh 2 MiB page costs more to make than the 512 small pages it replaces.)
constexpr int64_t kMappedFrom = int64_t{32} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* map_block(int64_t total) {
  const size_t length = static_cast<size_t>(total);
  void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  int rc;
  do {
    rc = madvise(block, length, MADV_POPULATE_WRITE);
  } while (rc != 0 && (errno == EINTR || errno == EAGAIN));
  // A kernel without the request (EINVAL) makes the pages at first touch instead.
  if (rc != 0 && errno != EINVAL) {
    munmap(block, length);
    return nullptr;
  }
  return block;
}

void* take_block(vyr_host* host, int32_t size, uint64_t magic) {
  if (size < 0) return nullptr;
  const int64_t total = static_cast<int64_t>(sizeof(block_head)) + size;
  if (!take_room(host, total)) return nullptr;
  block_head* h = static_cast<block_head*>(total >= kMappedFrom
                                               ? map_block(total)
                                               : calloc(1, static_cast<size_t>(total)));
  if (!h) {
    give_room(host, total);
    return nullptr;
  }
  h->magic = magic;
  h->size = size;
  return h + 1;
}

void give_block(vyr_host* host, block_head* h) {
  const int64_t total = static_cast<int64_t>(sizeof(block_head)) + h->size;
  give_room(host, total);
  h->magic = 0;
  if (total >= kMappedFrom)
    munmap(h, static_cast<size_t>(total));
  else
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

// --- small nodes: slabs of blocks of one size ----------------------------------------------
//
// Blocks asked for with the node flag (0x2000) and at most kSlabMax bytes come from slabs:
// 16 KiB chunks cut into blocks of one size class (multiples of 16 bytes, head included),
// each chunk with its own free list. A count of colours takes one node per distinct colour
// and gives them all back at the end; slabs make that a pointer pop and push instead of a
// trip through malloc. Slab blocks carry the same head as the others (with their own magic
// and the offset of their chunk), so a wrong-size or foreign free is seen as before. The
// ceiling counts whole chunks, taken when a chunk is made and given back when its last block
// is (one empty chunk a class is kept against churn); the chunks are what the host holds.

constexpr uint64_t kSlabMagic = 0x5659524D454D534Cull;  // "VYRMEMSL"
constexpr int32_t kSlabMax = 240;                       // payload bytes; larger go to malloc
constexpr int kSlabClasses = (kSlabMax + 16) / 16;      // block sizes 32, 48, ... 256
constexpr size_t kSlabChunk = 16 * 1024;

struct slab_chunk {
  slab_chunk* prev;  // in the class's list of chunks with room
  slab_chunk* next;
  void* free_list;   // blocks given back, linked through their first word
  uint32_t bumped;   // bytes cut so far (after the chunk's head)
  uint32_t live;     // blocks handed out
  uint32_t block;    // block size, head included
  bool listed;       // in the list of chunks with room
};
constexpr size_t kSlabHead = (sizeof(slab_chunk) + 15) / 16 * 16;

// The head of a slab block: the magic, the payload size and the chunk's distance.
struct alignas(16) slab_head {
  uint64_t magic;
  int32_t size;
  uint32_t offset;  // bytes from the chunk's start to this head
};
static_assert(sizeof(slab_head) == sizeof(block_head), "slab and malloc heads differ");

}  // namespace

struct vh_slabs {
  std::atomic<bool> busy{false};
  struct klass {
    slab_chunk* room = nullptr;  // chunks with room, newest first
    int32_t empty = 0;           // empty chunks kept
  } classes[kSlabClasses];
  std::set<slab_chunk*> chunks;  // every chunk, for the host's close
};

namespace {

// A spin lock: the critical sections are a handful of pointer moves.
struct slab_lock {
  std::atomic<bool>& busy;
  explicit slab_lock(std::atomic<bool>& b) : busy(b) {
    for (int spins = 0; busy.exchange(true, std::memory_order_acquire); ++spins) {
      while (busy.load(std::memory_order_relaxed)) {
        if (++spins > 64) {
          sched_yield();
          spins = 0;
        }
      }
    }
  }
  ~slab_lock() { busy.store(false, std::memory_order_release); }
};

void slab_unlist(vh_slabs::klass& k, slab_chunk* c) {
  if (!c->listed) return;
  if (c->prev) c->prev->next = c->next;
  else k.room = c->next;
  if (c->next) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
  c->listed = false;
}

void slab_list(vh_slabs::klass& k, slab_chunk* c) {
  if (c->listed) return;
  c->prev = nullptr;
  c->next = k.room;
  if (k.room) k.room->prev = c;
  k.room = c;
  c->listed = true;
}

bool slab_full(const slab_chunk* c) {
  return !c->free_list && kSlabHead + c->bumped + c->block > kSlabChunk;
}

void* slab_alloc(vyr_host* host, int32_t size) {
  vh_slabs* s = host->slabs;
  uint32_t block = static_cast<uint32_t>(sizeof(slab_head) + size + 15) / 16 * 16;
  if (block < 32) block = 32;  // the smallest class
  vh_slabs::klass& k = s->classes[block / 16 - 2];
  slab_head* h;
  {
    slab_lock lock(s->busy);
    slab_chunk* c = k.room;
    if (!c) {
      if (!take_room(host, kSlabChunk)) return nullptr;
      c = static_cast<slab_chunk*>(calloc(1, kSlabChunk));
      if (!c) {
        give_room(host, kSlabChunk);
        return nullptr;
      }
      c->block = block;
      s->chunks.insert(c);  // one insert a chunk: rare beside the blocks
      slab_list(k, c);
    } else if (c->live == 0) {
      --k.empty;
    }
    if (c->free_list) {
      h = static_cast<slab_head*>(c->free_list);
      c->free_list = *static_cast<void**>(c->free_list);
      memset(h, 0, block);
    } else {
      h = reinterpret_cast<slab_head*>(reinterpret_cast<char*>(c) + kSlabHead + c->bumped);
      c->bumped += block;
    }
    ++c->live;
    if (slab_full(c)) slab_unlist(k, c);
    h->offset = static_cast<uint32_t>(reinterpret_cast<char*>(h) - reinterpret_cast<char*>(c));
  }
  h->magic = kSlabMagic;
  h->size = size;
  return h + 1;
}

void slab_free(vyr_host* host, slab_head* h) {
  vh_slabs* s = host->slabs;
  auto* c = reinterpret_cast<slab_chunk*>(reinterpret_cast<char*>(h) - h->offset);
  h->magic = 0;
  vh_slabs::klass& k = s->classes[c->block / 16 - 2];
  bool release = false;
  {
    slab_lock lock(s->busy);
    *reinterpret_cast<void**>(h) = c->free_list;
    c->free_list = h;
    slab_list(k, c);
    if (--c->live == 0) {
      if (k.empty >= 1) {
        slab_unlist(k, c);
        s->chunks.erase(c);
        release = true;
      } else {
        ++k.empty;
      }
    }
  }
  if (release) {
    free(c);
    give_room(host, kSlabChunk);
  }
}

// --- the caller's allocator: each block carries its size so a wrong-size free is seen ----

vyr_host* owner(img_allocator* self) { return reinterpret_cast<vh_allocator*>(self)->host; }

void* caller_alloc(img_allocator* self, int32_t size, uint32_t flags) {
  vyr_host* host = owner(self);
  void* block = flags == IMG_AF_NODE && size >= 0 && size <= kSlabMax && host->slabs
                    ? slab_alloc(host, size)
                    : take_block(host, size, kMagic);
  if (!block) return nullptr;
  host->live_blocks += 1;
  host->live_bytes += size;
  return block;
}

void caller_free(img_allocator* self, void* block, int32_t size, uint32_t flags) {
  if (!block) return;
  block_head* h = static_cast<block_head*>(block) - 1;
  const bool slab = h->magic == kSlabMagic;
  if (h->magic != kMagic && !slab) {
    vh_logf(VYR_LOG_ERROR, "a block at %p given back to the host's allocator is not one of its own",
            block);
    return;
  }
  const int64_t held = slab ? reinterpret_cast<slab_head*>(h)->size : h->size;
  if (size >= 0 && size != held)
    vh_logf(VYR_LOG_ERROR, "a block of %lld bytes was freed with the size %d (flags 0x%X)",
            static_cast<long long>(held), size, flags);
  vyr_host* host = owner(self);
  host->live_blocks -= 1;
  host->live_bytes -= held;
  if (slab)
    slab_free(host, reinterpret_cast<slab_head*>(h));
  else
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
  host->slabs = new (std::nothrow) vh_slabs;  // without it, nodes come from malloc
}

void vh_slabs_destroy(vyr_host* host) {
  vh_slabs* s = host->slabs;
  if (!s) return;
  host->slabs = nullptr;
  for (slab_chunk* c : s->chunks) {
    free(c);
    give_room(host, kSlabChunk);
  }
  delete s;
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
