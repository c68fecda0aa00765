// The streamed read of an entry must end as its whole read does: the same
// bytes, or the same message (at the open or at a read).
#pragma once

#include <memory>
#include <string>

#include "archives/container.h"
#include "fuzz/fuzz_support.h"

namespace zr::fuzz {

inline void CheckStreamAgrees(AssetContainer& container, const std::string& name) {
  std::string whole, expected;
  const bool ok = container.ReadEntry(name, whole, &expected);
  // Whole reads stop at a size limit that streams do not have.
  if (!ok && expected == "allocation failed") return;
  std::string error, streamed;
  std::unique_ptr<Reader> reader = container.OpenEntry(name, &error);
  bool streamed_ok = reader != nullptr;
  if (reader) {
    char buffer[4093];
    for (;;) {
      std::size_t got = 0;
      ReadError failure;
      if (!reader->Read(buffer, sizeof buffer, got, failure)) {
        streamed_ok = false;
        error = failure.text;
        break;
      }
      streamed.append(buffer, got);
      if (got < sizeof buffer) break;
    }
  }
  // Whole deflate reads go through libdeflate, streams through zlib, and
  // the two do not refuse exactly the same damaged streams: libdeflate
  // decodes some that zlib calls invalid, and a whole read refuses some
  // that only zlib decodes. Where they part, one side is success and the
  // other the corrupt-stream message.
  EntryRecord record;
  const bool deflate = container.FindEntry(name, record) &&
                       (container.kind == ArchiveKind::kZip ? record.method == 8 : record.method == 1);
  const char* corrupt =
      container.kind == ArchiveKind::kZip ? "decompression failed or archive is corrupted" : "zlib decompression failed";
  if (deflate && streamed_ok != ok && (ok ? error : expected) == corrupt) return;
  ZR_FUZZ_CHECK(streamed_ok == ok, Printable(name) + ": streamed " + (streamed_ok ? "read" : "\"" + error + "\"") +
                                       ", whole " + (ok ? "read" : "\"" + expected + "\""));
  if (ok) {
    ZR_FUZZ_CHECK(streamed == whole, Printable(name) + ": streamed bytes differ");
  } else {
    ZR_FUZZ_CHECK(error == expected, Printable(name) + ": \"" + error + "\" streamed, \"" + expected + "\" whole");
  }
}

}  // namespace zr::fuzz
