#include "pipeline/lane_hasher.h"

#include <algorithm>
#include <cstring>
#include <new>

LaneHasher::LaneHasher(const LaneEngine& engine, uint32_t readSize)
    : engine(engine), block(engine.algorithm->blockSize), readSize(readSize) {
  // One block of room before the data, so that a partial block left by one
  // read is completed in place by the next.
  size_t stride = readSize + kLongestBlock;
  memory = new (std::align_val_t{kLongestBlock}, std::nothrow) unsigned char[stride * engine.lanes];
  if (memory == nullptr) return;
  for (unsigned i = 0; i < engine.lanes; ++i) lanes[i].buffer = memory + stride * i;
}

std::unique_ptr<LaneHasher> LaneHasher::Create(const LaneEngine& engine, uint32_t readSize) {
  std::unique_ptr<LaneHasher> hasher(new (std::nothrow) LaneHasher(engine, readSize));
  if (hasher != nullptr && hasher->memory == nullptr) hasher.reset();
  return hasher;
}

LaneHasher::~LaneHasher() {
  if (memory != nullptr) ::operator delete[](memory, std::align_val_t{kLongestBlock});
}

void LaneHasher::Add(FileJob* job) {
  for (unsigned i = 0; i < engine.lanes; ++i) {
    Lane& lane = lanes[i];
    if (lane.job != nullptr) continue;
    lane.job = job;
    lane.next = lane.buffer;
    lane.blocks = 0;
    lane.tailLength = 0;
    lane.length = 0;
    engine.algorithm->start(&state, i);
    ++busyLanes;
    return;
  }
}

// The handle is closed with the others that end in the same step.
void LaneHasher::Finish(Lane& lane, HashOutcome outcome, unsigned index) {
  FileJob* job = lane.job;
  if (outcome == HashOutcome::kHashed) {
    engine.algorithm->finish(&state, index, lane.next, lane.tailLength, lane.length, job->digest);
  }
  job->outcome = outcome;
  closing[closingCount++] = job->handle;
  job->handle = kNoFile;
  lane.job = nullptr;
  --busyLanes;
}

// Moves the partial block to the front and asks for a read behind it.
void LaneHasher::AskForData(Lane& lane, HostReadRequest* request) {
  std::memmove(lane.buffer, lane.next, lane.tailLength);
  lane.next = lane.buffer;
  *request = {lane.job->handle, lane.buffer + lane.tailLength, readSize, 0, 0, 0};
}

// Takes in what a read delivered. False when the lane's file ended or
// failed; the lane is then finished.
bool LaneHasher::TakeData(Lane& lane, unsigned index, const HostReadRequest& request) {
  if (!request.ok) {
    lane.job->error = request.error;
    Finish(lane, HashOutcome::kReadFailed, index);
    return false;
  }
  if (request.got == 0) {
    Finish(lane, HashOutcome::kHashed, index);
    return false;
  }
  lane.length += request.got;
  lane.job->bytesRead.store(lane.length, std::memory_order_relaxed);
  size_t available = lane.tailLength + request.got;
  // A digest that holds back its last block keeps 1 to a block of it.
  lane.blocks = engine.algorithm->holdsLastBlock ? (available - 1) / block : available / block;
  lane.tailLength = static_cast<unsigned>(available - lane.blocks * block);
  return true;
}

// Reads for every lane that has run dry, all of them together. A read that
// leaves less than a block is read again, so that every busy lane has a
// block for the round.
unsigned LaneHasher::Refill(FileJob* finished[]) {
  unsigned finishedCount = 0;
  while (true) {
    HostReadRequest requests[kMostLanes];
    unsigned dry[kMostLanes];
    unsigned count = 0;
    for (unsigned i = 0; i < engine.lanes; ++i) {
      Lane& lane = lanes[i];
      if (lane.job == nullptr || lane.blocks != 0) continue;
      AskForData(lane, &requests[count]);
      dry[count++] = i;
    }
    if (count == 0) return finishedCount;
    HostReadFiles(requests, count);
    for (unsigned k = 0; k < count; ++k) {
      Lane& lane = lanes[dry[k]];
      FileJob* job = lane.job;
      if (!TakeData(lane, dry[k], requests[k])) finished[finishedCount++] = job;
    }
  }
}

// All busy lanes advance by the same number of blocks in one engine call.
void LaneHasher::CompressSideBySide() {
  const unsigned char* starts[kMostLanes] = {};
  size_t rounds = SIZE_MAX;
  for (unsigned i = 0; i < engine.lanes; ++i) {
    if (lanes[i].job == nullptr) continue;
    starts[i] = lanes[i].next;
    rounds = std::min(rounds, lanes[i].blocks);
  }
  engine.algorithm->compress(engine, &state, starts, rounds);
  for (unsigned i = 0; i < engine.lanes; ++i) {
    if (lanes[i].job == nullptr) continue;
    lanes[i].next += rounds * block;
    lanes[i].blocks -= rounds;
  }
}

void LaneHasher::CompressOneByOne() {
  for (unsigned i = 0; i < engine.lanes; ++i) {
    Lane& lane = lanes[i];
    if (lane.job == nullptr || lane.blocks == 0) continue;
    engine.algorithm->compressOne(engine, &state, i, lane.next, lane.blocks);
    lane.next += lane.blocks * block;
    lane.blocks = 0;
  }
}

unsigned LaneHasher::Step(FileJob* finished[]) {
  unsigned finishedCount = Refill(finished);
  if (closingCount > 0) {
    HostCloseFiles(closing, closingCount);
    closingCount = 0;
  }
  if (busyLanes == 0) return finishedCount;
  if (engine.lanes > 1 && busyLanes >= engine.minBusyLanes) {
    CompressSideBySide();
  } else {
    CompressOneByOne();
  }
  return finishedCount;
}
