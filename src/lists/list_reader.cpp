/*
 * Turns an open list into entries handed to a callback, or into a parsed update list, with one
 * chunk and one line held at a time. Read cuts chunks into lines; TakeLine classifies each one,
 * then tallies and hands on an entry, or tallies and reports an improper line. What a line shows
 * about the list's form carries over to the next, so lines must be taken in order.
 */
#include "lists/list_reader.h"

#include <cstdint>
#include <utility>

#include "output/lines_in_order.h"
#include "output/progress.h"

// The list being read.
struct ListReader::List {
  const char* name;
  bool standardInput;
  ListTally* tally;
  const ListEntrySink& onEntry;
  ListReading reading;
  uint64_t lineNumber = 0;
};

bool ReadUpdateListFile(HostFile list, UpdateListRead* read, uint64_t* bytes, bool oursOnly) {
  UpdateListParser parser(oursOnly);
  std::unique_ptr<char[]> chunk(new char[ListReader::kChunkSize]);
  uint32_t got = 0;
  *bytes = 0;
  do {
    if (!HostReadFile(list, chunk.get(), ListReader::kChunkSize, &got)) return false;
    parser.Take(chunk.get(), got);
    *bytes += got;
  } while (got != 0 && !parser.GivenUp());
  *read = parser.Finish();
  return true;
}

ListReader::ListReader(LinesInOrder& lines, CheckResults& results, ProgressLine& progress)
    : lines(lines), results(results), progress(progress), chunk(new char[kChunkSize]) {}

void ListReader::TakeLine(const ListLineCutter& cutter, List* list) {
  ListedDigest digest;
  std::string name;
  ++list->lineNumber;
  ListLineKind kind = ListLineKind::kImproper;
  const ListReading::Form formBefore = list->reading.form;
  // Only the start of an overlong line was kept, so it is not parsed and stays improper;
  // firstLine, which parsing would clear, is cleared here.
  if (cutter.Overlong()) {
    list->reading.firstLine = false;
  } else {
    // A failed try may already have cleared firstLine, and the next would then not skip a
    // byte-order mark.
    const ListReading before = list->reading;  // for a try again
    lines.WithMemory([&] {
      list->reading = before;
      kind = ParseListLine(cutter.Line().data(), cutter.Line().size(), &list->reading, &digest,
                           &name);
    });
  }
  // A list read from standard input cannot name standard input itself.
  bool namesInput = list->standardInput && name == "-";
  if (kind == ListLineKind::kEntry && (namesInput || !results.DigestIsChecked(digest.kind))) {
    // Rejected, it decides nothing of the list's form.
    kind = ListLineKind::kImproper;
    // ParseListLine undoes the form only for lines it rejects itself, and it accepted this one.
    list->reading.form = formBefore;
  }
  switch (kind) {
    case ListLineKind::kEntry:
      ++list->tally->entries;
      list->onEntry(digest, std::move(name));
      break;
    case ListLineKind::kImproper:
      ++list->tally->improper;
      results.WarnImproperLine(list->name, list->lineNumber);
      break;
    case ListLineKind::kPassedOver: break;
  }
}

bool ListReader::Read(HostFile list, const char* listName, bool standardInput, ListTally* tally,
                      const ListEntrySink& onEntry) {
  List state{listName, standardInput, tally, onEntry, ListReading()};
  state.reading.preferred = results.ChosenDigest();
  ListLineCutter cutter;
  ListProgress listProgress(progress, standardInput ? kNoFile : list);
  uint64_t offset = 0;  // of the chunk in the list
  uint32_t got = 0;
  do {
    if (!HostReadStream(list, chunk.get(), kChunkSize, &got)) return false;
    size_t position = 0;
    // A line cut by the chunk's end stays in the cutter, and the next chunk continues it.
    while (position < got) {
      if (cutter.Take(chunk.get(), got, &position)) {
        // With offset 65536 and position 100, the line ended at byte 65636 of the list.
        listProgress.At(offset + position);
        TakeLine(cutter, &state);
        cutter.Clear();
      }
    }
    offset += got;
  } while (got != 0);
  if (cutter.Finish()) TakeLine(cutter, &state);
  return true;
}
