// SigMF recordings apart from any chain: what the writer puts in the metadata,
// the core-namespace check against broken documents, the names that would
// leave the folder, the reader's packets, and the pair a killed writer or a
// full disk leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "recording/sigmf_check.h"
#include "recording/sigmf_names.h"
#include "recording/sigmf_reader.h"
#include "recording/sigmf_writer.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Samples 0, 1, 2, ... as 16-bit values: every item tells where it sits.
std::vector<std::int16_t> counting(std::uint64_t from, std::uint64_t count) {
  // The cast wraps at 16 bits, so item 32768 holds -32768 and item 65536 holds 0 again. A
  // misplaced item shows unless it is off by a multiple of 65536.
  std::vector<std::int16_t> samples(count);
  for (std::uint64_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(from + i);
  return samples;
}

// The last part adds a field outside the core namespace, which the writer has to place in global
// and declare among the extensions.
recording::Description samples_description(std::optional<double> rate = 48000.0) {
  return {
      "ri16_le", rate, "a test recording", "recording_test", {{"scachain:waveform", "bitchain"}}};
}

json meta_of(const fs::path& folder, const std::string& name) {
  return json::parse(read_file(recording::meta_path(folder, name)));
}

// The bytes and the item count are passed separately, because a 16-bit sample is two bytes: 544
// samples go in as 1088 bytes. The writer's own answer is returned, so a failed write shows as
// false.
bool append_samples(recording::SigmfWriter& writer, const std::vector<std::int16_t>& samples,
                    const std::string& label) {
  return writer.append(std::as_bytes(std::span(samples)), samples.size(), label);
}

TEST(SigmfWriter, MetadataHoldsEveryRequiredCoreFieldWithItsType) {
  ScratchDirectory scratch;
  recording::SigmfWriter writer(scratch.path, "run", samples_description(),
                                {{"scachain:settings", {{"interpol_fac", 8}}}});
  ASSERT_TRUE(append_samples(writer, counting(0, 40480), "frame"));
  ASSERT_TRUE(append_samples(writer, counting(40480, 544), "zero packet"));
  // The new capture starts at the items written so far, 40480 + 544 = 41024, so it has to be added
  // before the packet it describes.
  ASSERT_TRUE(writer.add_capture({{"scachain:settings", {{"interpol_fac", 4}}}}));
  ASSERT_TRUE(append_samples(writer, counting(41024, 20240), "frame"));
  ASSERT_TRUE(writer.close());

  const json meta = meta_of(scratch.path, "run");
  EXPECT_EQ(recording::core_problems(meta), std::vector<std::string>{});
  const json& global = meta["global"];
  EXPECT_EQ(global["core:datatype"], "ri16_le");
  EXPECT_TRUE(global["core:version"].is_string());
  EXPECT_EQ(global["core:sample_rate"], 48000.0);
  EXPECT_EQ(global["core:description"], "a test recording");
  EXPECT_EQ(global["scachain:waveform"], "bitchain");
  // The prefix is used in global and in both captures, yet must be declared once.
  ASSERT_EQ(global["core:extensions"].size(), 1u);
  EXPECT_EQ(global["core:extensions"][0]["name"], "scachain");

  ASSERT_EQ(meta["captures"].size(), 2u);
  EXPECT_EQ(meta["captures"][0]["core:sample_start"], 0);
  EXPECT_EQ(meta["captures"][0]["scachain:settings"]["interpol_fac"], 8);
  EXPECT_EQ(meta["captures"][1]["core:sample_start"], 41024);
  EXPECT_EQ(meta["captures"][1]["scachain:settings"]["interpol_fac"], 4);

  struct Expected {
    std::uint64_t start, count;
    const char* label;
  };
  const Expected annotations[] = {
      {0, 40480, "frame"}, {40480, 544, "zero packet"}, {41024, 20240, "frame"}};
  // Stops the test on a wrong count, since the loop below indexes the array by the expected
  // length.
  ASSERT_EQ(meta["annotations"].size(), std::size(annotations));
  for (std::size_t i = 0; i < std::size(annotations); ++i) {
    const json& a = meta["annotations"][i];
    EXPECT_EQ(a["core:sample_start"], annotations[i].start) << i;
    EXPECT_EQ(a["core:sample_count"], annotations[i].count) << i;
    EXPECT_EQ(a["core:label"], annotations[i].label) << i;
  }
  // 40480 + 544 + 20240 items of two bytes each.
  EXPECT_EQ(fs::file_size(recording::data_path(scratch.path, "run")), 61264u * 2);
}

TEST(SigmfWriter, NoRateGivesNoSampleRateField) {
  ScratchDirectory scratch;
  recording::SigmfWriter writer(scratch.path, "run", samples_description(std::nullopt));
  // Closed with nothing appended: even an empty recording must have metadata that passes the
  // check.
  ASSERT_TRUE(writer.close());
  const json meta = meta_of(scratch.path, "run");
  EXPECT_FALSE(meta["global"].contains("core:sample_rate"));
  EXPECT_EQ(recording::core_problems(meta), std::vector<std::string>{});
}

TEST(SigmfCheck, EachFaultOfTheCoreNamespaceIsFound) {
  const json good = {{"global", {{"core:datatype", "ri16_le"}, {"core:version", "1.0.0"}}},
                     {"captures", {{{"core:sample_start", 0}}}},
                     {"annotations", {{{"core:sample_start", 0}, {"core:sample_count", 8}}}}};
  // If the untouched document had problems of its own, finding one after spoiling it would prove
  // nothing.
  ASSERT_EQ(recording::core_problems(good), std::vector<std::string>{});
  struct Case {
    const char* name;
    std::function<void(json&)> spoil;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"no global", [](json& m) { m.erase("global"); }, "global is missing"},
      {"no datatype", [](json& m) { m["global"].erase("core:datatype"); },
       "global: core:datatype is missing"},
      {"no version", [](json& m) { m["global"].erase("core:version"); },
       "global: core:version is missing"},
      {"version a number", [](json& m) { m["global"]["core:version"] = 1; },
       "global: core:version is not a string"},
      {"rate a string", [](json& m) { m["global"]["core:sample_rate"] = "48k"; },
       "global: core:sample_rate is not a number"},
      {"datatype unknown", [](json& m) { m["global"]["core:datatype"] = "ri16"; },
       "\"ri16\" is no SigMF datatype"},
      {"datatype with endianness on a byte",
       [](json& m) { m["global"]["core:datatype"] = "ru8_le"; }, "is no SigMF datatype"},
      {"unknown core field", [](json& m) { m["global"]["core:colour"] = "red"; },
       "global: core:colour is no field of the core namespace"},
      {"negative offset", [](json& m) { m["global"]["core:offset"] = -1; },
       "global: core:offset is not an unsigned integer"},
      {"extension without version",
       [](json& m) {
         // The outermost braces make an array holding one object, which is why the problem names
         // entry 0.
         m["global"]["core:extensions"] = {{{"name", "x"}, {"optional", true}}};
       },
       "core:extensions[0]: version is missing"},
      {"no captures", [](json& m) { m.erase("captures"); }, "captures is missing"},
      {"captures an object", [](json& m) { m["captures"] = json::object(); },
       "captures is not an array"},
      {"capture without start", [](json& m) { m["captures"][0].erase("core:sample_start"); },
       "captures[0]: core:sample_start is missing"},
      {"capture start negative", [](json& m) { m["captures"][0]["core:sample_start"] = -5; },
       "captures[0]: core:sample_start is not an unsigned integer"},
      {"no annotations", [](json& m) { m.erase("annotations"); }, "annotations is missing"},
      {"count a fraction", [](json& m) { m["annotations"][0]["core:sample_count"] = 2.5; },
       "annotations[0]: core:sample_count is not an unsigned integer"},
      {"label a number", [](json& m) { m["annotations"][0]["core:label"] = 7; },
       "annotations[0]: core:label is not a string"},
      {"annotations out of order",
       [](json& m) {
         // The added annotation starts at 0 and the first one is moved to 9, so the starts run 9,
         // 0 and the second entry is the one out of order.
         m["annotations"].push_back({{"core:sample_start", 0}});
         m["annotations"][0]["core:sample_start"] = 9;
       },
       "annotations[1]: out of sample_start order"},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so faults don't add up from one case to the next.
    json meta = good;
    c.spoil(meta);
    const auto problems = recording::core_problems(meta);
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
      // A part of the text is enough, and other problems may stand beside it, because one fault
      // can be reported in more than one way.
      return p.find(c.problem) != std::string::npos;
    });
    EXPECT_TRUE(found) << c.name << ": " << ::testing::PrintToString(problems);
  }
}

TEST(SigmfNames, NamesThatWouldLeaveTheFolderOrReadAsOptionsAreRefused) {
  // The second string is part of the reason expected. "../up" is refused for its slash, while ".."
  // has none and needs a rule of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"", "is empty"},
      {"..", "names a folder"},
      {"a/b", "holds a '/'"},
      {"../up", "holds a '/'"},
      {"-rf", "starts with a dash"},
      {"bell\a", "not printable"},
      {"tab\there", "not printable"},
      {"é", "not printable"},
  };
  for (const auto& [name, problem] : cases) {
    EXPECT_NE(recording::name_problem(name).find(problem), std::string::npos) << name;
    ScratchDirectory scratch;
    // The constructor must throw before it creates anything, which the empty folder below
    // confirms.
    EXPECT_THROW(recording::SigmfWriter(scratch.path, name, samples_description()),
                 std::invalid_argument)
        << name;
    EXPECT_EQ(directory_entries(scratch.path), std::vector<std::string>{}) << name;
  }
  // An empty answer means the name is accepted, and a dot inside a name is no problem.
  EXPECT_EQ(recording::name_problem("bitchain.symdump2"), "");
  EXPECT_THROW(recording::read_recording("/tmp/-x.sigmf-meta"), std::invalid_argument);
}

TEST(SigmfWriter, ALinkInPlaceOfTheDataFileIsRefused) {
  ScratchDirectory scratch;
  // An existing file with known content: a writer that opened the data path through the link would
  // change or empty it.
  const fs::path target = scratch.path / "elsewhere";
  write_file(target, "keep");
  fs::create_symlink(target, recording::data_path(scratch.path, "run"));
  try {
    recording::SigmfWriter writer(scratch.path, "run", samples_description());
    // Reached only if the constructor came back without throwing.
    ADD_FAILURE() << "the link was followed";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("cannot write " + (scratch.path / "run.sigmf-data").string()),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(read_file(target), "keep");
}

TEST(SigmfReader, PacketsComeBackAsRecordedAndGapsInFixedPackets) {
  ScratchDirectory scratch;
  recording::SigmfWriter writer(scratch.path, "bits",
                                {"ru8", std::nullopt, "bits", "recording_test", {}});
  // Round brackets give 5060 ones and 68 zeros, braces give the three listed items. Together that
  // is 5131 items, the total behind the packet counts further down.
  const std::vector<std::uint8_t> frame(5060, 1), zeros(68, 0), odd{1, 0, 1};
  for (const auto* packet : {&frame, &zeros, &odd})
    ASSERT_TRUE(writer.append(std::as_bytes(std::span(*packet)), packet->size(), "frame"));
  ASSERT_TRUE(writer.close());

  const recording::Recording bits = recording::read_recording(scratch.path / "bits.sigmf-data");
  ASSERT_TRUE(bits.holds_bits());
  ASSERT_EQ(bits.packets.size(), 3u);
  EXPECT_EQ(bits.packets[0].count, 5060u);
  EXPECT_EQ(bits.packets[1].start, 5060u);
  EXPECT_EQ(bits.packets[1].count, 68u);
  EXPECT_EQ(bits.packets[2].count, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(bits.bits.end() - 3, bits.bits.end()), odd);

  // The same items with the annotations taken out, or one of them only.
  json meta = meta_of(scratch.path, "bits");
  // Only the metadata is replaced. The data file keeps its 5131 items through all the cases below.
  const auto rewrite = [&](const json& annotations) {
    meta["annotations"] = annotations;
    write_file(recording::meta_path(scratch.path, "bits"), meta.dump());
  };
  rewrite(json::array());
  // With no annotations the whole recording is one gap, cut into packets of the given size with
  // the rest in the last: 2000 + 2000 + 1131 = 5131.
  auto unannotated = recording::read_recording(scratch.path / "bits", 2000);
  std::vector<std::uint64_t> counts;
  for (const auto& p : unannotated.packets) counts.push_back(p.count);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{2000, 2000, 1131}));
  // The annotation covers items 100 to 109. The 100 items before it become one short packet, and
  // the 5021 after it are cut into 4000 and 1021.
  rewrite({{{"core:sample_start", 100}, {"core:sample_count", 10}}});
  counts.clear();
  // The loop runs over a data member of the returned recording, which keeps that temporary alive
  // until the loop ends.
  for (const auto& p : recording::read_recording(scratch.path / "bits", 4000).packets)
    counts.push_back(p.count);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{100, 10, 4000, 1021}));

  struct Broken {
    const char* name;
    json annotations;
    const char* problem;
  };
  // 5000 + 200 ends at 5200, past the 5131 items there are. In the other case the first annotation
  // covers items 0 to 19, so a start at 10 falls inside it.
  const Broken broken[] = {
      {"past the end", {{{"core:sample_start", 5000}, {"core:sample_count", 200}}}, "reaches past"},
      {"overlapping",
       {{{"core:sample_start", 0}, {"core:sample_count", 20}},
        {{"core:sample_start", 10}, {"core:sample_count", 5}}},
       "overlaps"},
  };
  for (const Broken& b : broken) {
    rewrite(b.annotations);
    try {
      recording::read_recording(scratch.path / "bits");
      ADD_FAILURE() << b.name << ": read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(b.problem), std::string::npos) << error.what();
    }
  }
}

// A writer in a process of its own, killed in the middle of its packets, so
// that nothing of it gets to close: the pair it leaves reads back whole.
TEST(SigmfWriter, AKilledWriterLeavesAValidPair) {
  ScratchDirectory scratch;
  const pid_t writer_pid = fork();
  ASSERT_GE(writer_pid, 0);
  // The child never leaves this block, so it can't run on into the parent's checks or the
  // remaining tests. Only the signal ends it.
  if (writer_pid == 0) {
    recording::SigmfWriter writer(scratch.path, "killed", samples_description(), {},
                                  std::chrono::milliseconds(5));
    // Each packet goes on counting where the last one stopped, so the whole file can later be
    // compared with a single count from 0.
    for (std::uint64_t start = 0;; start += 997)
      append_samples(writer, counting(start, 997), "frame");
  }
  const fs::path meta_file = recording::meta_path(scratch.path, "killed");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::size_t annotated = 0;
  // Waits for 50 annotations to show up in the metadata while the child is still writing, and
  // gives up after 20 seconds so that a stuck writer can't hang the test.
  while (Clock::now() < deadline && annotated < 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    try {
      annotated = json::parse(read_file(meta_file))["annotations"].size();
    } catch (const json::exception&) {
      // Records the failure and leaves the loop instead of returning, because the child must still
      // be killed and waited for.
      ADD_FAILURE() << "a metadata file was seen half written";
      break;
    }
  }
  // SIGKILL can't be caught, so no destructor or close runs in the child. Waiting for it
  // afterwards makes sure that nothing is still writing when the files are read.
  kill(writer_pid, SIGKILL);
  int status = 0;
  waitpid(writer_pid, &status, 0);
  // Placed after the kill, since a failed ASSERT returns at once and would leave the child
  // running.
  ASSERT_GE(annotated, 50u);

  const json meta = json::parse(read_file(meta_file));
  EXPECT_EQ(recording::core_problems(meta), std::vector<std::string>{});
  const auto recorded = recording::read_recording(meta_file);
  ASSERT_GE(recorded.packets.size(), 50u);
  // An odd size would mean that half a sample was left at the end.
  EXPECT_EQ(fs::file_size(recording::data_path(scratch.path, "killed")) % 2, 0u);
  // Every item is where the writer put it.
  const auto expected = counting(0, recorded.samples.size());
  EXPECT_EQ(recorded.samples, expected);
  EXPECT_EQ(directory_entries(scratch.path).size(), 2u) << "no temporary file left but the pair's";
}

TEST(SigmfWriter, AFullDiskKeepsTheLastWholePacketAndSaysSo) {
  SmallDisk disk(256 * 1024);
  // The test needs a real small file system and is skipped where one can't be mounted.
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  disk.fill(100 * 1024);
  const fs::path folder = disk.path("");
  recording::SigmfWriter writer(folder, "full", samples_description());
  int written = 0;
  while (append_samples(writer, counting(0, 40480), "frame")) ++written;
  // A packet is 40480 * 2 = 80960 bytes. Three would need 242880 of the disk's 262144 bytes, more
  // than is left once part of it has been filled.
  EXPECT_LT(written, 3);
  EXPECT_EQ(writer.failure(), "cannot write " + recording::data_path(folder, "full").string() +
                                  ": No space left on device");
  // The packet that failed counts in full as not written, whatever part of it may have reached the
  // disk.
  EXPECT_EQ(writer.items_not_written(), 40480u);
  // After a failure the writer takes nothing more, not even 10 samples, but goes on counting what
  // it turns away: 40480 + 10.
  EXPECT_FALSE(append_samples(writer, counting(0, 10), "frame"));
  EXPECT_EQ(writer.items_not_written(), 40490u);
  EXPECT_FALSE(writer.close());
  // The size is an exact number of whole packets, so nothing of the failed one may stay at the end
  // of the file.
  EXPECT_EQ(fs::file_size(recording::data_path(folder, "full")),
            static_cast<std::uintmax_t>(written) * 40480 * 2);
  // The metadata that got in covers no more than the data holds.
  const auto recorded = recording::read_recording(recording::meta_path(folder, "full"));
  EXPECT_EQ(recorded.samples.size(), static_cast<std::size_t>(written) * 40480);
  // The last metadata to fit on the disk may be older than the data, so fewer annotations than
  // packets are allowed, but never more. The reader must still return every sample.
  EXPECT_LE(recorded.meta["annotations"].size(), static_cast<std::size_t>(written));
}

}  // namespace
