#include "lists/list_reader.h"

#include <cstdint>
#include <utility>

#include "output/lines_in_order.h"
#include "output/progress.h"

namespace {

struct ListState {
  const char* name;
  bool standardInput;
  ListTally* tally;
  ListEntrySink onEntry;
  void* context;
  ListReading reading;
  uint64_t lineNumber = 0;
};

void TakeLine(const ListLineCutter& cutter, ListState* list) {
  ListedDigest digest;
  std::string name;
  ++list->lineNumber;
  ListLineKind kind = ListLineKind::kImproper;
  if (cutter.Overlong()) {
    list->reading.firstLine = false;
  } else {
    const ListReading before = list->reading;  // for a try again
    WithMemoryOfTheFilesInFlight([&] {
      list->reading = before;
      kind = ParseListLine(cutter.Line().data(), cutter.Line().size(), &list->reading, &digest,
                           &name);
    });
  }
  // A list read from standard input cannot name standard input itself.
  bool namesInput = list->standardInput && name == "-";
  if (kind == ListLineKind::kEntry && (namesInput || !DigestIsChecked(digest.kind))) {
    kind = ListLineKind::kImproper;
  }
  switch (kind) {
    case ListLineKind::kEntry:
      ++list->tally->entries;
      list->onEntry(digest, std::move(name), list->context);
      break;
    case ListLineKind::kImproper:
      ++list->tally->improper;
      WarnImproperLine(list->name, list->lineNumber);
      break;
    case ListLineKind::kPassedOver: break;
  }
}

}  // namespace

bool ReadListEntries(HostFile list, const char* listName, bool standardInput, ListTally* tally,
                     ListEntrySink onEntry, void* context) {
  static char chunk[64 * 1024];
  ListState state{listName, standardInput, tally, onEntry, context, ListReading()};
  ListLineCutter cutter;
  ListProgress progress(standardInput ? kNoFile : list);
  uint64_t offset = 0;  // of the chunk in the list
  uint32_t got = 0;
  do {
    if (!HostReadStream(list, chunk, sizeof chunk, &got)) return false;
    size_t position = 0;
    while (position < got) {
      if (cutter.Take(chunk, got, &position)) {
        progress.At(offset + position);
        TakeLine(cutter, &state);
        cutter.Clear();
      }
    }
    offset += got;
  } while (got != 0);
  if (cutter.Finish()) TakeLine(cutter, &state);
  return true;
}
