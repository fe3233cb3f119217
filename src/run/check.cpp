// -c: each list is read as a stream, chunk by chunk; its entries are hashed as
// a listing's files are (one stream, or workers with the files in flight) and
// their result lines written in list order.
#include "run/check.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "lists/listed_names.h"
#include "output/progress.h"

Check::Check(const RunParts& parts)
    : Job(parts, ResultsShowPercent(parts.options)),
      lists(parts.options, lines, progress,
            [this](const ListedDigest& digest, std::string&& name, ListRecord* list) {
              CheckEntry(digest, std::move(name), list);
            }) {}

bool Check::TakeOperands(const std::vector<const char*>& operands) {
  FileFound checkList = [this](HostDirectory directory, const char* name, const char*) {
    CheckList(directory, name);
  };
  for (const char* operand : operands) {
    if (TakeArgument(operand)) continue;
    if (!Walk(operand, options.recursive, checkList)) return false;
  }
  return true;
}

// Takes an argument the walk would not: a lone "-", and a name without
// wildcards that reaches nothing (named with the reason, as a list that
// cannot be opened). A pattern that matches nothing is left to the walk,
// which ends the run.
bool Check::TakeArgument(const char* argument) {
  if (IsStandardInput(argument)) {
    SummaryAfter(lists.ReadStandardInput());
    return true;
  }
  bool named = std::strpbrk(argument, "*?") == nullptr && std::strlen(argument) < kHostPathLimit;
  if (!named || HostKindOf(argument) != HostKind::kNothing) return false;
  CheckList(nullptr, argument);
  return true;
}

// The entries are named from the working directory, where the run started.
void Check::CheckList(HostDirectory directory, const char* name) {
  SummaryAfter(lists.Read(directory, name));
}

// A list's summary follows its last result line.
void Check::SummaryAfter(ListRead read) {
  if (read == ListRead::kNotOpened) return;
  lines.AddCall([](void* check) { static_cast<Check*>(check)->FinishList(); }, this);
}

void Check::FinishList() {
  const ListRecord& record = lists.records.front();
  if (!record.readFailed) lists.results.FinishListTally(record.name.c_str(), record.tally);
  lists.records.pop_front();
}

// Files are opened as the list names them, each hashed with the digest its
// line names; `queued` holds what each is expected to give.
void Check::CheckEntry(const ListedDigest& digest, std::string&& name, ListRecord* list) {
  progress.FileFound();
  if (lists.FailsForItsLength(name, &list->tally)) return;
  lines.HashWith(digest.kind);
  Entry entry{std::move(name), digest, list};
  lines.WithMemory([&] { queued.push_back(std::move(entry)); });
  std::string converted;
  lines.Add(nullptr, ListedNameToOpen(nullptr, queued.back().name, &converted), nullptr);
}

void Check::ShowPercent(int percent, bool shownBefore) {
  lists.results.ShowPercent(queued.front().name.c_str(), percent, shownBefore);
}

void Check::EndLine(const FileDone& file) {
  const Entry& entry = queued.front();
  lists.EndEntry(entry.name.c_str(), file, entry.digest.bytes, entry.digest.size,
                 &entry.list->tally);
  queued.pop_front();
}

int Check::Finish() {
  lines.FinishPending();
  std::fflush(stdout);
  return lists.results.Status();
}
