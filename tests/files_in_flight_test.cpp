// Tests of hashing many files at once: the lanes of every engine of each
// digest this machine can run, refilled as files end and falling back to one by one, and the
// workers that hand files back in the order they were submitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "pipeline/file_hasher.h"
#include "pipeline/files_in_flight.h"
#include "pipeline/lane_hasher.h"
#include "digest/engines/md5.h"
#include "digest/engines/md5_lanes.h"
#include "digest/engines/sha256.h"

namespace {

namespace fs = std::filesystem;

// Between the owner's reads: these tests show no progress.
const FilesInFlight::BetweenReads kNothing = {[](void*) {}, nullptr};

std::string Hex(const unsigned char* digest, unsigned size = 16) {
  char text[2 * kLongestDigest + 1];
  DigestToText(digest, size, text);
  return text;
}

std::string Md5Of(const std::string& data) {
  Md5Context context;
  Md5Start(&context);
  Md5Feed(&context, reinterpret_cast<const unsigned char*>(data.data()),
          static_cast<uint32_t>(data.size()));
  unsigned char digest[16];
  Md5Finish(digest, &context);
  return Hex(digest);
}

std::string Sha256Of(const std::string& data) {
  Sha256Context context;
  Sha256Start(&context);
  Sha256Feed(&context, reinterpret_cast<const unsigned char*>(data.data()),
             static_cast<uint32_t>(data.size()));
  unsigned char digest[32];
  Sha256Finish(digest, &context);
  return Hex(digest, 32);
}

// Every engine of every digest this machine can run.
std::vector<LaneEngine> Engines() {
  std::vector<LaneEngine> all;
  for (DigestKind kind : {DigestKind::kMd5, DigestKind::kSha256}) {
    LaneEngine engines[8];
    size_t count = RunnableLaneEngines(kind, engines, 8);
    all.insert(all.end(), engines, engines + count);
  }
  return all;
}

// Tails handed to the finish of a digest that holds back its last block
// that were not 1 to a block long (none, for the empty message).
std::atomic<unsigned> badTails{0};

template <DigestKind kKind>
void FinishHeldBack(const LaneState* state, unsigned lane, const unsigned char* tail,
                    unsigned tailLength, uint64_t totalLength, unsigned char* digest) {
  const DigestAlgorithm& row = AlgorithmOf(kKind);
  bool whole = totalLength == 0 ? tailLength == 0 : tailLength >= 1 && tailLength <= row.blockSize;
  if (!whole) ++badTails;
  row.finish(state, lane, tail, tailLength, totalLength, digest);
}

template <DigestKind kKind>
const DigestAlgorithm& HeldBackRow() {
  static const DigestAlgorithm row = [] {
    DigestAlgorithm copy = AlgorithmOf(kKind);
    copy.holdsLastBlock = true;
    copy.finish = FinishHeldBack<kKind>;
    return copy;
  }();
  return row;
}

// Every engine, each also as the engine of a digest that holds back its
// last block: the same digests, its tails checked on the way.
std::vector<LaneEngine> EnginesHoldingBackToo() {
  std::vector<LaneEngine> all = Engines();
  for (LaneEngine engine : Engines()) {
    bool md5 = engine.algorithm->kind == DigestKind::kMd5;
    engine.algorithm = md5 ? &HeldBackRow<DigestKind::kMd5>() : &HeldBackRow<DigestKind::kSha256>();
    all.push_back(engine);
  }
  return all;
}

struct NoWatcher : ReadWatcher {
  void BetweenReads() override {}
  void Progress(uint64_t, uint64_t) override {}
};

std::string Hex(const FileJob& job, const LaneEngine& engine) {
  return Hex(job.digest, engine.algorithm->size);
}

// Files of the given sizes in a fresh folder, each of its own random bytes.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hashtally-lanes-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Make(const std::vector<size_t>& sizes) {
    std::mt19937 generator(static_cast<unsigned>(sizes.size()));
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string data(sizes[i], '\0');
      for (char& byte : data) byte = static_cast<char>(generator());
      std::string path = (dir_ / ("f" + std::to_string(i))).string();
      std::ofstream(path, std::ios::binary).write(data.data(), data.size());
      paths_.push_back(path);
      md5_.push_back(Md5Of(data));
      sha256_.push_back(Sha256Of(data));
    }
  }

  // The digests of the files, by the digest `engine` computes.
  const std::vector<std::string>& Digests(const LaneEngine& engine) const {
    return engine.algorithm->kind == DigestKind::kSha256 ? sha256_ : md5_;
  }

  fs::path dir_;
  std::vector<std::string> paths_;
  std::vector<std::string> md5_;
  std::vector<std::string> sha256_;
};

// Block and padding edges, lengths around the read size, and long files that
// keep going while short ones end and lanes are refilled.
const std::vector<size_t> kSizes = {0,   55,  56,  63,  64,   65,   127,  128,   129,  191,
                                    192, 193, 640, 1,   5000, 9999, 383,  20000, 3,    0,
                                    384, 385, 257, 700, 12345, 64,  6400, 1000,  2049, 31,
                                    FileHasher::kBlockSize, FileHasher::kBlockSize + 64, 65536, 65600};

TEST_F(Files, EveryLaneOfEveryEngineAgreesWithTheSingleStream) {
  Make(kSizes);
  badTails = 0;
  for (const LaneEngine& engine : EnginesHoldingBackToo()) {
    for (uint32_t readSize : {192u, 65536u}) {
      SCOPED_TRACE(std::string(engine.algorithm->name) + " " + engine.name + " reading " +
                   std::to_string(readSize));
      LaneHasher hasher(engine, readSize);
      std::vector<FileJob> jobs(paths_.size());
      size_t added = 0, finished = 0;
      while (finished < jobs.size()) {
        while (added < jobs.size() && hasher.IdleLanes() > 0) {
          jobs[added].handle = HostOpenFile(nullptr, paths_[added].c_str());
          ASSERT_NE(jobs[added].handle, kNoFile);
          hasher.Add(&jobs[added++]);
        }
        FileJob* done[kMostLanes];
        finished += hasher.Step(done);
      }
      EXPECT_FALSE(hasher.IsBusy());
      for (size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_EQ(jobs[i].outcome, HashOutcome::kHashed) << i;
        EXPECT_EQ(Hex(jobs[i], engine), Digests(engine)[i]) << "size " << kSizes[i];
        EXPECT_EQ(jobs[i].bytesRead.load(), kSizes[i]);
      }
    }
  }
  EXPECT_EQ(badTails.load(), 0u);
}

// One stream ends each file as the lanes do, whatever its length against
// the block and the read.
TEST_F(Files, OneStreamOfEveryEngineAgreesWithTheSingleStream) {
  Make(kSizes);
  badTails = 0;
  NoWatcher watcher;
  std::vector<unsigned char> buffer(FileHasher::kBlockSize);
  for (const LaneEngine& engine : EnginesHoldingBackToo()) {
    SCOPED_TRACE(std::string(engine.algorithm->name) + " " + engine.name);
    for (size_t i = 0; i < paths_.size(); ++i) {
      FileHasher hasher(engine, buffer.data(), watcher, false);
      ASSERT_EQ(hasher.HashFile(nullptr, paths_[i].c_str()), HashOutcome::kHashed) << i;
      EXPECT_EQ(Hex(hasher.Digest(), engine.algorithm->size), Digests(engine)[i]) << kSizes[i];
    }
  }
  EXPECT_EQ(badTails.load(), 0u);
}

// More files than may be open at once, a name that cannot be opened among
// them, taken back strictly in the order they went in.
TEST_F(Files, FilesComeBackInTheOrderTheyWentIn) {
  std::vector<size_t> sizes;
  std::mt19937 generator(7);
  for (int i = 0; i < 300; ++i) sizes.push_back(generator() % (i % 50 == 0 ? 300000 : 3000));
  Make(sizes);
  std::string missing = (dir_ / "missing").string();
  for (const LaneEngine& engine : Engines()) {
    for (unsigned workers : {1u, 3u}) {
      SCOPED_TRACE(std::string(engine.algorithm->name) + " " + engine.name +
                   ", workers: " + std::to_string(workers));
      FilesInFlight inFlight(engine, workers, kNothing);
      size_t next = 0;
      auto takeOldest = [&] {
        ASSERT_TRUE(inFlight.WaitForOldest(60000));
        size_t index = next++;
        if (index % 100 == 99) {
          EXPECT_STREQ(inFlight.OldestName(), missing.c_str());
          EXPECT_EQ(inFlight.OldestOutcome(), HashOutcome::kOpenFailed);
        } else {
          size_t file = index - index / 100;
          EXPECT_STREQ(inFlight.OldestName(), paths_[file].c_str());
          ASSERT_EQ(inFlight.OldestOutcome(), HashOutcome::kHashed);
          EXPECT_EQ(Hex(inFlight.OldestDigest(), engine.algorithm->size), Digests(engine)[file]);
          EXPECT_EQ(inFlight.OldestBytesRead(), sizes[file]);
        }
        inFlight.ReleaseOldest();
      };
      size_t file = 0;
      for (size_t index = 0; file < paths_.size(); ++index) {
        while (inFlight.IsFull()) takeOldest();
        inFlight.Submit(nullptr, index % 100 == 99 ? missing.c_str() : paths_[file++].c_str());
      }
      while (!inFlight.IsEmpty()) takeOldest();
    }
  }
}

// Files that cannot be opened are done as soon as they are submitted; a long
// run of them, taken back before a worker looks again, wraps the ring. Every
// file after them must still be hashed exactly once.
TEST_F(Files, ARunOfUnopenableFilesLongerThanTheRing) {
  Make({100, 70000, 5, 64, 200000, 0, 129, 4096});
  std::string missing = (dir_ / "missing").string();
  for (const LaneEngine& engine : Engines()) {
    SCOPED_TRACE(std::string(engine.algorithm->name) + " " + engine.name);
    FilesInFlight inFlight(engine, 1, kNothing);
    auto takeOldest = [&inFlight] {
      ASSERT_TRUE(inFlight.WaitForOldest(60000));
      inFlight.ReleaseOldest();
    };
    for (int i = 0; i < 1000; ++i) {
      if (inFlight.IsFull()) takeOldest();
      inFlight.Submit(nullptr, missing.c_str());
    }
    for (const std::string& path : paths_) {
      if (inFlight.IsFull()) takeOldest();
      inFlight.Submit(nullptr, path.c_str());
    }
    while (!inFlight.IsEmpty()) {
      ASSERT_TRUE(inFlight.WaitForOldest(60000));
      if (inFlight.OldestOutcome() == HashOutcome::kHashed) {
        size_t file = std::find(paths_.begin(), paths_.end(), inFlight.OldestName()) - paths_.begin();
        ASSERT_LT(file, paths_.size());
        EXPECT_EQ(Hex(inFlight.OldestDigest(), engine.algorithm->size), Digests(engine)[file]);
      }
      inFlight.ReleaseOldest();
    }
  }
}

#ifndef _WIN32
// Takes every descriptor the process may still open but `left`; gives them
// back when it goes.
class DescriptorHog {
 public:
  explicit DescriptorHog(size_t left) {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (size_t i = 0; i < left && !held_.empty(); ++i) Give();
  }
  ~DescriptorHog() {
    while (!held_.empty()) Give();
  }

 private:
  void Give() {
    close(held_.back());
    held_.pop_back();
  }
  std::vector<int> held_;
};

// Descriptors run short after the ring of files was sized: a file that finds
// none waits for older ones to be taken back, whichever thread opens it and
// however many batches are being opened beside it, and none fails while an
// older file holds a descriptor. Every file is hashed, in order.
TEST_F(Files, FilesWaitForDescriptorsHeldByOlderOnes) {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 400; ++i) sizes.push_back(i * 37 % 5000);
  Make(sizes);
  for (unsigned workers : {2u, 3u}) {
    SCOPED_TRACE("workers: " + std::to_string(workers));
    LaneEngine engine = Engines().back();
    FilesInFlight inFlight(engine, workers, kNothing);
    size_t next = 0;
    // As the listing waits: an oldest file whose open found no descriptor
    // ends the wait early, so that the next wait opens it again.
    auto takeOldest = [&] {
      auto start = std::chrono::steady_clock::now();
      while (!inFlight.WaitForOldest(1000)) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
      }
      size_t file = next++;
      ASSERT_EQ(inFlight.OldestOutcome(), HashOutcome::kHashed) << paths_[file];
      EXPECT_EQ(Hex(inFlight.OldestDigest(), engine.algorithm->size), Digests(engine)[file]);
      inFlight.ReleaseOldest();
    };
    // The first files start the workers and their rings; then few are left.
    std::unique_ptr<DescriptorHog> hog;
    for (size_t file = 0; file < paths_.size(); ++file) {
      if (file == 64) hog.reset(new DescriptorHog(6));
      while (inFlight.IsFull()) takeOldest();
      while (!inFlight.Submit(nullptr, paths_[file].c_str())) takeOldest();
    }
    while (!inFlight.IsEmpty()) takeOldest();
  }
}
#endif

}  // namespace
