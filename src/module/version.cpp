// The version record. The three build-identification texts are kept scrambled (each
// printable character rotated by 47 places within '!'..'~'); rot47 unscrambles them.
#include "module/version.h"

namespace {

constexpr const char kFull[] = VYR_VERSION_TEXT VYR_BUILD_YEAR;
constexpr const char kEmpty[] = "";
// "vyr-img-1.00" scrambled.
constexpr const char kIdent[] = "GJC\\:>8\\`]__";
constexpr const char kHotfix[] =
    "VYR_VERSION_HOTFIX_NUMBER=                                       ";
constexpr const char kZodevu[] =
    "ZODEVU_RAZAR_UDURIDAZORO=                                        ";
static_assert(sizeof(kHotfix) == 66 && sizeof(kZodevu) == 66, "65-character texts");
static_assert(sizeof(VYR_VERSION_TEXT) - 1 == 16, "version designation width");

constexpr version_record kRecord = {
    kFull, "main", kEmpty, VYR_BUILD_MOMENT, "base", kIdent, "image", kIdent, kEmpty,
    "version", "::", kEmpty, kHotfix, kIdent, kZodevu, "linux", VYR_BUILD_TIME_TEXT,
    {0, 0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

const version_record* version_record_address(void) { return &kRecord; }
