// SigMF recordings in the chain: chainrun --record beside the printed
// samples, a run killed while it records, a full disk, names refused before
// launch, and the sigmfsource replay through the shaper.
#include <signal.h>

#include <filesystem>

#include "chainrun/sample_recording.h"
#include "recording/sigmf_check.h"
#include "recording/sigmf_reader.h"
#include "recording/sigmf_writer.h"
#include "tests/support/expected_frames.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/sample_lines.h"
#include "tests/support/small_disk.h"
#include "wavemold/shaping.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;

// The tests that call configure and query on the component directly name the file property by this
// id, while chainrun's --set reaches it by the name "file".
constexpr const char* kFileId = "DCE:fbbefe21-f024-4c1e-aecc-ed85cdf8a57a";

// The values of "Symbol i: v" lines, in order.
Samples printed_values(const std::vector<std::string>& lines) {
  // Takes the number after the first ": ", so "Symbol 12: -2047" gives -2047. sample_lines must
  // hand over only lines that hold that separator.
  Samples values;
  for (const std::string& line : sample_lines(lines))
    values.push_back(static_cast<std::int16_t>(std::stoi(line.substr(line.find(": ") + 2))));
  return values;
}

// The text has to lie within a single line; a message broken over two lines is not found.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& line) { return line.find(text) != std::string::npos; });
}

// The printer's samples and the recording of them are one and the same, in
// the same packets, for every kind of packet and settings.
TEST_F(ChainrunTest, RecordingHoldsExactlyThePrintedPackets) {
  // The packet lengths follow from symbols times samples per bit: a frame of 5060 symbols gives
  // 40480 at 8 and 20240 at 4, and a zero packet of 68 gives 544 at 8.
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // by component name
    std::vector<std::string> more;      // further options
    int frames;
    std::uint64_t packet_samples;
    const char* label;
    int interpol_fac;
  };
  const Case cases[] = {
      {"bit frames at a rate", {"bitfeed.delay=0"}, {"--rate", "48000"}, 3, 40480, "frame", 8},
      {"zero packets", {"bitfeed.type_of_output=1"}, {}, 4, 544, "zero packet", 8},
      {"four samples per bit",
       {"bitfeed.delay=0", "wavemold.interpol_fac=4"},
       {},
       2,
       20240,
       "frame",
       4},
  };
  for (const Case& c : cases) {
    // A new waveform and directory for the case at hand, so files of an earlier case can't satisfy
    // its checks.
    Waveform w;
    const fs::path output = w.dir() / "samples.txt";
    const fs::path folder = w.dir() / "recorded";
    std::vector<std::string> args = {"--frames", std::to_string(c.frames),
                                     "--output", output.string(),
                                     "--record", folder.string()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    for (const std::string& setting : c.settings) {
      // Splits "bitfeed.delay=0" at its first dot. The component name is swapped for the name this
      // waveform uses, and the rest, dot included, is put back behind it.
      const auto dot = setting.find('.');
      args.insert(args.end(), {"--set", w.name(setting.substr(0, dot)) + setting.substr(dot)});
    }
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    ASSERT_EQ(run->wait_exit(60s), 0)
        << c.name << ": " << ::testing::PrintToString(run->err_lines());
    EXPECT_TRUE(run->err_lines().back().ends_with(", recorded in " + folder.string()))
        << run->err_lines().back();
    // The listing must be exactly the pair, so a temporary file left behind in the folder fails
    // the test as well.
    EXPECT_EQ(directory_entries(folder),
              (std::vector<std::string>{"bitchain.sigmf-data", "bitchain.sigmf-meta"}))
        << c.name;

    const json meta = json::parse(read_file(folder / "bitchain.sigmf-meta"));
    EXPECT_EQ(recording::core_problems(meta), std::vector<std::string>{}) << c.name;
    const json& global = meta["global"];
    EXPECT_EQ(global["core:datatype"], "ri16_le") << c.name;
    // The only extra option in the cases is --rate, so a non-empty more stands for a given rate. A
    // case with some other extra option would need a different test here. Without a rate the key
    // must be absent, not zero.
    EXPECT_EQ(global.contains("core:sample_rate"), !c.more.empty()) << c.name;
    if (!c.more.empty()) {
      EXPECT_EQ(global["core:sample_rate"], 48000.0);
    }
    EXPECT_EQ(global["scachain:waveform"], "bitchain");
    // Two of the cases never set interpol_fac and still expect 8, so the metadata has to carry the
    // setting in force and not just what --set was given.
    EXPECT_EQ(global["scachain:settings"][w.name("wavemold")]["interpol_fac"], c.interpol_fac);
    // The samples per bit do not change during these runs, so a second capture segment would be
    // wrong.
    ASSERT_EQ(meta["captures"].size(), 1u);
    EXPECT_EQ(meta["captures"][0]["core:sample_start"], 0);

    const auto recorded = recording::read_recording(folder / "bitchain");
    ASSERT_EQ(recorded.packets.size(), static_cast<std::size_t>(c.frames)) << c.name;
    for (int i = 0; i < c.frames; ++i) {
      // Packets lie end to end with no gap or overlap: in the first case packet 2 starts at 2 *
      // 40480 = 80960.
      EXPECT_EQ(recorded.packets[i].start, i * c.packet_samples) << c.name << " packet " << i;
      EXPECT_EQ(recorded.packets[i].count, c.packet_samples) << c.name << " packet " << i;
      EXPECT_EQ(recorded.packets[i].label, c.label) << c.name << " packet " << i;
    }
    EXPECT_EQ(recorded.samples, printed_values(file_lines(output))) << c.name;
    expect_nothing_left(w);
  }
}

// SIGKILL while frames are being recorded: nothing gets to close the
// recording, and still the pair reads back, every annotated packet a whole
// frame as the reference shapes it.
TEST_F(ChainrunTest, ARunKilledWhileRecordingLeavesAValidPair) {
  Waveform w;
  const fs::path folder = w.dir() / "recorded";
  const fs::path meta_file = folder / "bitchain.sigmf-meta";
  // Its own naming service, so that the kill leaves no binding in a shared one.
  auto run = chainrun({"--set", w.name("bitfeed") + ".delay=20", "--output", "/dev/null",
                       "--record", folder.string(), w.sad_path().string()});
  // Polls the metadata while the run may still be writing it. A document that does not parse
  // counts as no annotations, and so does an object without that key, since the lookup then yields
  // a null of size 0.
  const auto annotated = [&] {
    try {
      return json::parse(read_file(meta_file))["annotations"].size();
    } catch (const json::exception&) {
      return std::size_t{0};  // not there yet
    }
  };
  // Bounds the wait, so a run that never records anything ends in the failed assertion below and
  // not in a hang.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (annotated() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  run->kill_now(SIGKILL);
  // Waits for the process to be gone before the files are read, so that nothing changes them
  // between the checks.
  run->wait_exit(10s);
  // Counted again after the kill, because the loop may have ended at its deadline and the run may
  // have added packets since the last poll.
  ASSERT_GE(annotated(), 3u) << ::testing::PrintToString(run->err_lines());

  const json meta = json::parse(read_file(meta_file));
  EXPECT_EQ(recording::core_problems(meta), std::vector<std::string>{});
  // Given the metadata file itself here; other tests pass the path without an extension, and both
  // forms must open the pair.
  const auto recorded = recording::read_recording(meta_file);
  // The samples one frame must have at levels 2047/-2047 and 8 samples per bit, taken from the
  // expected printed lines and not from the recording.
  const Samples frame = printed_values(frame_lines(2047, -2047, 8));
  std::size_t frames = 0;
  for (const auto& packet : recorded.packets) {
    if (packet.label.empty()) continue;  // items after the last annotation the file got
    ++frames;
    EXPECT_EQ(Samples(recorded.samples.begin() + packet.start,
                      recorded.samples.begin() + packet.start + packet.count),
              frame)
        << "packet at " << packet.start;
  }
  // Keeps the loop from passing without comparing anything, should the labels be missing from what
  // was read.
  EXPECT_GE(frames, 3u);
  // A sample takes two bytes, so an odd size would mean a sample cut in half at the end of the
  // file.
  EXPECT_EQ(fs::file_size(folder / "bitchain.sigmf-data") % 2, 0u);
}

TEST_F(ChainrunTest, AFullDiskUnderTheRecordingGivesTheLineAndStatus) {
  // Declared before the waveform and the run, so it is destroyed after both and the disk outlives
  // the process that writes to it.
  SmallDisk disk(512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  // Six frames take 6 * 40480 * 2 = 485760 bytes, which the 524288 of the whole disk could hold.
  // After the fill they no longer fit, so the run must hit the limit partway.
  disk.fill(150 * 1024);
  Waveform w;
  const fs::path folder = disk.path("recorded");
  auto run =
      chainrun(with_naming({"--frames", "6", "--set", w.name("bitfeed") + ".delay=0", "--output",
                            "/dev/null", "--record", folder.string(), w.sad_path().string()}));
  EXPECT_EQ(run->wait_exit(60s), 1);
  const auto errors = run->err_lines();
  EXPECT_TRUE(contains(errors, "chainrun: cannot write " +
                                   (folder / "bitchain.sigmf-data").string() +
                                   ": No space left on device"))
      << ::testing::PrintToString(errors);
  EXPECT_FALSE(contains(errors, "recorded in"));
  // What got onto the disk is still a pair that reads back, in whole packets.
  const auto recorded = recording::read_recording(folder / "bitchain");
  // A frame cut short by the full disk must not be counted: the recording may hold anything from
  // no frame to five whole ones.
  EXPECT_EQ(recorded.samples.size() % 40480, 0u);
  EXPECT_LT(recorded.samples.size(), 6u * 40480);
  expect_nothing_left(w);
}

TEST_F(ChainrunTest, RecordingsThatCannotBeMadeAreRefusedBeforeLaunch) {
  // A case prepares its own trouble in args, by editing the waveform or placing a file, and
  // returns the options to run with. The line is matched as a substring, so it can stop before a
  // path that differs from run to run.
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(Waveform&, const fs::path&)> args;
    const char* line;
  };
  const Case cases[] = {
      {"a waveform name that leaves the folder",
       [](Waveform& w, const fs::path& scratch) {
         w.edit("bitchain.sad.xml", "name=\"bitchain\"", "name=\"../up\"");
         return std::vector<std::string>{"--record", (scratch / "r").string()};
       },
       "chainrun: --record: the recording name \"../up\" holds a '/'"},
      {"a waveform name that reads as an option",
       [](Waveform& w, const fs::path& scratch) {
         w.edit("bitchain.sad.xml", "name=\"bitchain\"", "name=\"-rf\"");
         return std::vector<std::string>{"--record", (scratch / "r").string()};
       },
       "chainrun: --record: the recording name \"-rf\" starts with a dash"},
      {"a folder that is a file",
       [](Waveform&, const fs::path& scratch) {
         write_file(scratch / "file", "");
         return std::vector<std::string>{"--record", (scratch / "file").string()};
       },
       "chainrun: cannot write "},
      {"a rate without a recording",
       [](Waveform&, const fs::path&) {
         return std::vector<std::string>{"--rate", "48000"};
       },
       "chainrun: --rate is the sample rate of a recording: give --record DIR too"},
  };
  for (const Case& c : cases) {
    Waveform w;
    ScratchDirectory scratch;
    std::vector<std::string> args = c.args(w, scratch.path);
    // The waveform file goes after the options, whatever the case returned.
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    EXPECT_EQ(run->wait_exit(30s), 1) << c.name;
    EXPECT_TRUE(contains(run->err_lines(), c.line))
        << c.name << ": " << ::testing::PrintToString(run->err_lines());
    // That text in the error output would show that the launch had begun, so its absence proves
    // the refusal came first.
    EXPECT_FALSE(contains(run->err_lines(), "naming service at")) << c.name << ": launched";
    // Joined to the folder "r", the name "../up" would land in the scratch directory itself, one
    // level above where recordings belong. That is the file looked for here.
    EXPECT_FALSE(fs::exists(scratch.path / "up.sigmf-meta")) << c.name;
  }
}

// Packets labelled by their length, and a new capture segment where the
// samples per bit change (a shaper reconfigured during the run).
TEST(SampleRecording, LabelsPacketsAndStartsACaptureWhereSamplesPerBitChange) {
  ScratchDirectory scratch;
  chainrun::SampleRecording recorded(
      std::make_unique<recording::SigmfWriter>(
          scratch.path, "run", recording::Description{"ri16_le", std::nullopt, "test", "test", {}},
          nlohmann::ordered_json{{"scachain:samples_per_bit", 8}}),
      8);
  struct Packet {
    std::size_t samples;
    const char* label;
  };
  // The first two and the last packet have the lengths of 8 samples per bit. 20240 and 272 are the
  // same 5060 and 68 symbols at 4. The length alone has to yield both the label and the rate.
  const Packet packets[] = {{40480, "frame"},
                            {544, "zero packet"},
                            {20240, "frame"},
                            {272, "zero packet"},
                            {40480, "frame"}};
  for (const Packet& packet : packets) recorded.record(Samples(packet.samples, 7));
  // Closed before the metadata is read, so that the file holds all five packets; a failed close
  // reports the recorder's own reason.
  ASSERT_TRUE(recorded.close()) << recorded.failure();
  const json meta = json::parse(read_file(scratch.path / "run.sigmf-meta"));
  EXPECT_EQ(recording::core_problems(meta), std::vector<std::string>{});
  // A segment starts where the rate changes, not at each packet: 40480 + 544 = 41024 for the
  // change to 4, and 20240 + 272 more = 61536 for the change back to 8.
  const std::pair<std::uint64_t, int> captures[] = {{0, 8}, {41024, 4}, {61536, 8}};
  // Stops the test on a wrong count, so that the loop below does not index past the segments that
  // exist.
  ASSERT_EQ(meta["captures"].size(), std::size(captures)) << meta["captures"].dump();
  for (std::size_t i = 0; i < std::size(captures); ++i) {
    EXPECT_EQ(meta["captures"][i]["core:sample_start"], captures[i].first) << i;
    EXPECT_EQ(meta["captures"][i]["scachain:samples_per_bit"], captures[i].second) << i;
  }
  ASSERT_EQ(meta["annotations"].size(), std::size(packets));
  for (std::size_t i = 0; i < std::size(packets); ++i)
    EXPECT_EQ(meta["annotations"][i]["core:label"], packets[i].label) << i;
}

// ---- the replay source ------------------------------------------------------------

// The shipped replay waveform in the test's copy of the profiles, its usage
// names made the test's own.
fs::path replay_waveform(const Waveform& w) {
  const fs::path source = CHAIN_SOURCE_DIR;
  // Only the sigmfsource profiles are copied; the paths rewritten below expect those of wavemold
  // and symdump to be in the waveform's directory already.
  fs::create_directories(w.dir() / "sigmfsource");
  for (const char* kind : {".spd.xml", ".scd.xml", ".prf.xml"})
    fs::copy_file(source / "sigmfsource" / "profile" / (std::string("sigmfsource") + kind),
                  w.dir() / "sigmfsource" / (std::string("sigmfsource") + kind));
  std::string sad = read_file(source / "waveforms" / "replay.sad.xml");
  const auto replace_all = [&sad](const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text can't make the loop run forever.
    for (auto at = sad.find(from); at != std::string::npos; at = sad.find(from, at + to.size()))
      sad.replace(at, from.size(), to);
  };
  for (const char* component : {"sigmfsource", "wavemold", "symdump"}) {
    // Turns "../wavemold/profile/" into "wavemold/", to match the flat layout of the test's
    // directory.
    replace_all(std::string("../") + component + "/profile/", std::string(component) + "/");
    // The brackets tie the match to the whole text of an element, so ">wavemold1<" is renamed
    // while a longer name that merely contains it is left alone.
    replace_all(std::string(">") + component + "1<", ">" + w.name(component) + "<");
  }
  write_file(w.dir() / "replay.sad.xml", sad);
  return w.dir() / "replay.sad.xml";
}

// chainrun replay: a recording of bits is shaped and printed as the reference
// shapes it, one of samples printed as it stands, packet for packet; the file
// comes from --set, as a string.
TEST_F(ChainrunTest, TheReplayWaveformPrintsWhatTheRecordingHolds) {
  // Three packets of very different length, the last of only three symbols, so that lost or merged
  // packet boundaries change the result.
  const std::vector<std::vector<std::uint8_t>> bits = {
      expected_bit_frame(), std::vector<std::uint8_t>(68, 0), {1, 1, 0}};
  std::vector<std::string> expected;
  std::vector<Samples> shaped;
  for (const auto& packet : bits) {
    // Sized before the call, as the kernel refuses an output that is not symbols times 8 long.
    shaped.emplace_back(packet.size() * 8);
    // A separate call for the packet at hand starts it at polarity 1 again, and the shaper in the
    // chain must do the same between packets.
    wavemold::shape_symbols(packet, 2047, -2047, 1, 8, shaped.back());
    const auto lines = printed_lines(shaped.back());
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  Waveform w;
  const fs::path sad = replay_waveform(w);
  {
    recording::SigmfWriter writer(w.dir(), "bits", {"ru8", std::nullopt, "bits", "test", {}});
    for (const auto& packet : bits)
      writer.append(std::as_bytes(std::span(packet)), packet.size(), "frame");
    ASSERT_TRUE(writer.close());
    recording::SigmfWriter samples(w.dir(), "samples",
                                   {"ri16_le", std::nullopt, "samples", "test", {}});
    // The second argument counts items, not bytes: it is half the byte length here, where for the
    // ru8 recording the two are equal. as_bytes gives the host's byte order, which is ri16_le on a
    // little-endian machine.
    for (const auto& packet : shaped)
      samples.append(std::as_bytes(std::span(packet)), packet.size(), "frame");
    ASSERT_TRUE(samples.close());
  }
  // One name ends in sigmf-meta and the other in sigmf-data, so either file of a pair must be
  // accepted. The bits need shaping and the samples do not, yet both runs must print the same
  // lines.
  for (const char* recorded : {"bits.sigmf-meta", "samples.sigmf-data"}) {
    const fs::path output = w.dir() / "printed.txt";
    auto run = chainrun(with_naming(
        {"--frames", "3", "--set", w.name("sigmfsource") + ".file=" + (w.dir() / recorded).string(),
         "--output", output.string(), sad.string()}));
    ASSERT_EQ(run->wait_exit(60s), 0)
        << recorded << ": " << ::testing::PrintToString(run->err_lines());
    EXPECT_EQ(file_lines(output), expected) << recorded;
    expect_nothing_left(w);
  }
  // A value with a leading dash must be refused with status 1, even though it arrives inside a
  // --set argument.
  auto refused = chainrun(with_naming({"--set", w.name("sigmfsource") + ".file=-x", sad.string()}));
  EXPECT_EQ(refused->wait_exit(30s), 1);
  EXPECT_TRUE(contains(refused->err_lines(), ".file=-x: the value starts with a dash"))
      << ::testing::PrintToString(refused->err_lines());
}

class ReplayTest : public ComponentTest {
 protected:
  // A recording of the given packets in folder, as NAME.sigmf-*.
  template <class Item>
  static void record(const fs::path& folder, const std::string& name, const char* datatype,
                     const std::vector<std::vector<Item>>& packets) {
    // The assertions below return from this helper only. The calling test goes on after a failed
    // recording, though it is still marked as failed.
    recording::SigmfWriter writer(folder, name,
                                  {datatype, std::nullopt, "replay test", "test", {}});
    for (const auto& packet : packets)
      ASSERT_TRUE(writer.append(std::as_bytes(std::span(packet)), packet.size(), "frame"));
    ASSERT_TRUE(writer.close());
  }

  static void set_file(CF::Resource_ptr source, const std::string& file) {
    CF::Properties props(1);
    // The constructor argument sets only the capacity; the length has to be set before element 0
    // may be used.
    props.length(1);
    props[0].id = kFileId;
    // Inserting a const char* copies the string into the Any, so the file argument need not
    // outlive the call.
    props[0].value <<= file.c_str();
    source->configure(props);
  }
};

// Bits replayed into the shaper come out shaped as the reference shapes them,
// one sample packet per recorded packet, boundaries kept; samples replayed
// come out as they were recorded.
TEST_F(ReplayTest, ReplayedBitsThroughTheShaperEqualTheReference) {
  ScratchDirectory scratch;
  const std::vector<std::vector<std::uint8_t>> bits = {
      expected_bit_frame(), std::vector<std::uint8_t>(68, 0), {1, 0, 1}, expected_bit_frame()};
  record(scratch.path, "bits", "ru8", bits);

  Launched source = launch("sigmfsource");
  Launched shaper = launch("wavemold");
  ShortSink shaped;
  CORBA::Object_var shaped_ref = shaped.activate();
  CORBA::Object_var shaper_in = shaper.resource->getPort("dataIn");
  // Both connections are made before start, so that the first packet already has somewhere to go.
  connect(source.resource, "dataOut", shaper_in, "replay-shaper");
  connect(shaper.resource, "samplesOut", shaped_ref, "shaper-test");
  // The file must be configured before start, which otherwise raises StartError for want of a
  // recording.
  set_file(source.resource, (scratch.path / "bits.sigmf-meta").string());
  source.resource->start();
  ASSERT_TRUE(shaped.wait_for(bits.size(), 30s)) << shaped.count() << " packets";
  const auto packets = shaped.packets();
  // wait_for ends the wait, while this checks for the exact number, so a split or extra packet
  // fails before the contents are compared.
  ASSERT_EQ(packets.size(), bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) {
    std::vector<std::int16_t> expected(bits[i].size() * 8);
    wavemold::shape_symbols(bits[i], 2047, -2047, 1, 8, expected);
    EXPECT_EQ(packets[i], expected) << "packet " << i;
  }

  // The shaper's packets recorded and replayed as samples.
  record(scratch.path, "samples", "ri16_le", packets);
  ShortSink replayed;
  CORBA::Object_var replayed_ref = replayed.activate();
  connect(source.resource, "samplesOut", replayed_ref, "replay-test");
  // Names the new recording without an extension. The source is reconfigured and started a second
  // time without being stopped, and must then play this file and not the bits.
  set_file(source.resource, (scratch.path / "samples").string());
  source.resource->start();
  ASSERT_TRUE(replayed.wait_for(packets.size(), 30s));
  EXPECT_EQ(replayed.packets(), packets);
  // The source's dataOut is still connected to the shaper, so samples sent there as well would
  // have raised this count.
  EXPECT_EQ(shaped.count(), bits.size()) << "samples went out on samplesOut only";

  CF::Properties asked(1);
  asked.length(1);
  asked[0].id = kFileId;
  // query fills in the value of the element whose id was set, so the same sequence carries both
  // question and answer.
  source.resource->query(asked);
  const char* file = nullptr;
  // The extracted pointer still belongs to the Any, so it is good only as long as asked is left
  // unchanged. The answer must be the path as configured, with no extension added.
  ASSERT_TRUE(asked[0].value >>= file);
  EXPECT_EQ(std::string(file), (scratch.path / "samples").string());
  EXPECT_EQ(release(source), 0);
  EXPECT_EQ(release(shaper), 0);
}

TEST_F(ReplayTest, RecordingsThatCannotBeReplayedAreRefusedWithTheReason) {
  ScratchDirectory scratch;
  // The item type is spelled out because it can't be deduced from a nested braced list.
  record<std::uint8_t>(scratch.path, "bits", "ru8", {{1, 0}});
  write_file(scratch.path / "broken.sigmf-meta", "{\"global\": {}}");
  write_file(scratch.path / "broken.sigmf-data", "");
  Launched source = launch("sigmfsource");
  struct Case {
    const char* name;
    std::string file;  // empty: none configured
    const char* reason;
  };
  // The row without a file has to come first: the source keeps the last configured file, so after
  // any other row it would no longer be without one.
  const Case at_start[] = {
      {"no file", "", "no recording"},
      {"a missing file", (scratch.path / "none.sigmf-meta").string(), "cannot read"},
      {"a broken document", (scratch.path / "broken").string(), "core:datatype is missing"},
      {"a name that reads as an option", (scratch.path / "-bits").string(), "starts with a dash"},
  };
  for (const Case& c : at_start) {
    // A full path ending in "-bits" does not itself begin with a dash, so configure has to accept
    // it and the refusal is expected from start.
    if (!c.file.empty()) set_file(source.resource, c.file);
    try {
      source.resource->start();
      ADD_FAILURE() << c.name << ": started";
    } catch (const CF::Resource::StartError& error) {
      // One source serves all the rows, so a failed start must leave it able to take another file
      // and give the new reason, not the old one.
      EXPECT_NE(std::string(error.msg.in()).find(c.reason), std::string::npos)
          << c.name << ": " << error.msg.in();
    }
  }
  // These are refused by configure itself, before any start: one begins with a dash and the other
  // ends in a control character.
  const std::string refused[] = {"-rf", "bell\a"};
  for (const std::string& file : refused) {
    try {
      set_file(source.resource, file);
      ADD_FAILURE() << file << ": accepted";
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      EXPECT_NE(std::string(error.msg.in()).find("file: the name"), std::string::npos);
    }
  }
  // After all the refusals the component must still shut down normally.
  EXPECT_EQ(release(source), 0);
}

}  // namespace
