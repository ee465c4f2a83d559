// The operation vector: four header words (zero at load), then the 59 slots in order.
#include "module/vector_table.h"

#include "vyrimgu/vector.h"

namespace {

// Holds the addresses of the module's operations in one writable table, which img_vector_address
// hands out by its header. An operation is identified by its position alone, so inserting,
// removing or swapping an entry would send callers of the later or swapped slots to a different
// function. The casts to void* drop the signatures: the compiler cannot notice a wrong function in
// a slot, and a caller must convert the address back to the right function type before calling.
// igterm and igprint, slots 0 and 56, have no weak placeholder in unavailable.cpp, unlike the
// other slots, so the table links only with their real definitions.
img_vector g_vector = {
    {0, 0, 0, 0},
    {
        reinterpret_cast<void*>(&igterm),  // 0
        reinterpret_cast<void*>(&igkwarg),  // 1
        reinterpret_cast<void*>(&igopenname),  // 2
        reinterpret_cast<void*>(&igclose),  // 3
        reinterpret_cast<void*>(&igopen),  // 4
        reinterpret_cast<void*>(&igname),  // 5
        reinterpret_cast<void*>(&igmkname),  // 6
        reinterpret_cast<void*>(&igdecname),  // 7
        reinterpret_cast<void*>(&igdecnamel),  // 8
        reinterpret_cast<void*>(&igprobe),  // 9
        reinterpret_cast<void*>(&igread),  // 10
        reinterpret_cast<void*>(&igwrite),  // 11
        reinterpret_cast<void*>(&igdup),  // 12
        reinterpret_cast<void*>(&igcrop),  // 13
        reinterpret_cast<void*>(&igresize),  // 14
        reinterpret_cast<void*>(&iginvert),  // 15
        reinterpret_cast<void*>(&igcolors),  // 16
        reinterpret_cast<void*>(&igquant),  // 17
        reinterpret_cast<void*>(&igquantbuf),  // 18
        reinterpret_cast<void*>(&igdither),  // 19
        reinterpret_cast<void*>(&igfsdit),  // 20
        reinterpret_cast<void*>(&igbwdit),  // 21
        reinterpret_cast<void*>(&igrot90),  // 22
        reinterpret_cast<void*>(&igoshr),  // 23
        reinterpret_cast<void*>(&iggamma),  // 24
        reinterpret_cast<void*>(&igflip),  // 25
        reinterpret_cast<void*>(&igremap),  // 26
        reinterpret_cast<void*>(&igconvert),  // 27
        reinterpret_cast<void*>(&igprepout),  // 28
        reinterpret_cast<void*>(&igfree),  // 29
        reinterpret_cast<void*>(&igrgbcount),  // 30
        reinterpret_cast<void*>(&igtimer),  // 31
        reinterpret_cast<void*>(&igstdcmap),  // 32
        reinterpret_cast<void*>(&igcubecmap),  // 33
        reinterpret_cast<void*>(&iggraycmap),  // 34
        reinterpret_cast<void*>(&igcpycmap),  // 35
        reinterpret_cast<void*>(&LOAD_CMAP2),  // 36
        reinterpret_cast<void*>(&igcmapload),  // 37
        reinterpret_cast<void*>(&igcmapsave),  // 38
        reinterpret_cast<void*>(&iggetcmap),  // 39
        reinterpret_cast<void*>(&igdmpread),  // 40
        reinterpret_cast<void*>(&igdmpwrite),  // 41
        reinterpret_cast<void*>(&igdmpcomp),  // 42
        reinterpret_cast<void*>(&igcompare),  // 43
        reinterpret_cast<void*>(&igcpyname),  // 44
        reinterpret_cast<void*>(&igshade),  // 45
        reinterpret_cast<void*>(&igcmapchk),  // 46
        reinterpret_cast<void*>(&igtile),  // 47
        reinterpret_cast<void*>(&igfmtreg),  // 48
        reinterpret_cast<void*>(&igdisplay),  // 49
        reinterpret_cast<void*>(&igbilevel),  // 50
        reinterpret_cast<void*>(&igthreshold),  // 51
        reinterpret_cast<void*>(&igbarcode),  // 52
        reinterpret_cast<void*>(&igcode39),  // 53
        reinterpret_cast<void*>(&igcode128),  // 54
        reinterpret_cast<void*>(&igfilter),  // 55
        reinterpret_cast<void*>(&igprint),  // 56
        reinterpret_cast<void*>(&igmrgcmap),  // 57
        reinterpret_cast<void*>(&ig32to24),  // 58
    }};

}  // namespace

// Gives the same address on every call. The table has static storage, so the caller must not free
// it, and the pointer stays good for as long as the module is loaded. It points at the header
// words, with the slots behind them. A write through it changes the one shared table.
void* img_vector_address(void) { return &g_vector; }
