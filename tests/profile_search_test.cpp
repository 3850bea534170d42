// Where the tools find their profiles: the order of the places, the first that
// holds a file winning, waveforms by name or path, errors that name every
// place searched, and the domain roots that '/'-names resolve in.
#include "profiles/profile_search.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using profiles::ProfileSearch;

// Three profile folders in a private directory; each test puts files in them.
class ProfileFolders : public ::testing::Test {
 protected:
  ProfileFolders() : root_(support::make_temp_directory("profile-search")) {
    for (const char* name : {"first", "second", "third"}) fs::create_directories(root_ / name);
  }
  ~ProfileFolders() override { fs::remove_all(root_); }

  fs::path folder(const std::string& name) const { return root_ / name; }
  void put(const std::string& name, const fs::path& file) const {
    // file may bring folders of its own, such as waveforms/, and opening a stream creates none, so
    // they have to exist first.
    fs::create_directories((folder(name) / file).parent_path());
    std::ofstream(folder(name) / file) << "<softwareassembly/>\n";
  }
  // The origins in the second column are the words that errors put in parentheses after each
  // folder.
  ProfileSearch search() const {
    return ProfileSearch({{folder("first"), "first place"},
                          {folder("second"), "second place"},
                          {folder("third"), "third place"}});
  }

  fs::path root_;
};

TEST_F(ProfileFolders, TheFirstPlaceHoldingTheFileWins) {
  struct Case {
    std::vector<std::string> holders;
    std::string winner;
  };
  const std::vector<Case> cases = {
      {{"first", "second", "third"}, "first"},
      {{"second", "third"}, "second"},
      {{"third"}, "third"},
  };
  for (const auto& c : cases) {
    // The winner is part of the file name because the files of earlier cases stay in the folders.
    // The third case looks for wthird.sad.xml, which only the third folder holds; with one shared
    // name the first case's copies would win every time.
    const fs::path file = "waveforms/w" + c.winner + ".sad.xml";
    for (const auto& holder : c.holders) put(holder, file);
    EXPECT_EQ(search().find(file), folder(c.winner) / file) << "held by " << c.holders.size();
  }
}

TEST_F(ProfileFolders, AMissingProfileNamesEveryPlaceSearchedInOrder) {
  // The second folder gets a waveforms directory with another file in it, so a matching directory
  // alone must not count as a find.
  put("second", "waveforms/other.sad.xml");
  try {
    search().find("waveforms/gone.sad.xml");
    FAIL() << "found a file that is nowhere";
  } catch (const profiles::ProfileNotFound& error) {
    EXPECT_EQ(std::string(error.what()), "waveforms/gone.sad.xml not found; searched " +
                                             folder("first").string() + " (first place), " +
                                             folder("second").string() + " (second place), " +
                                             folder("third").string() + " (third place)");
  }
  // With no places at all the search still throws; it does not return an empty path.
  EXPECT_THROW(ProfileSearch({}).find("waveforms/gone.sad.xml"), profiles::ProfileNotFound);
}

TEST_F(ProfileFolders, WaveformsAreNamedOrGivenAsFiles) {
  // This file can be reached by name, since it lies in waveforms/. The next one lies directly in
  // its folder, where a search by name does not look, so only its full path leads to it.
  put("second", "waveforms/chain.sad.xml");
  put("first", "own.sad.xml");
  const fs::path own = folder("first") / "own.sad.xml";
  const fs::path found = folder("second") / "waveforms/chain.sad.xml";
  // A bare name gets both the waveforms folder and the .sad.xml ending; a name that already has
  // the ending, as on the next line, gets the folder only.
  EXPECT_EQ(search().find_waveform("chain"), found);
  EXPECT_EQ(search().find_waveform("chain.sad.xml"), found);
  EXPECT_EQ(search().find_waveform(own.string()), own) << "an existing file is taken as it is";
  EXPECT_EQ(search().find_waveform("no/such.sad.xml"), fs::path("no/such.sad.xml"))
      << "a path is never searched: loading it reports the missing file";
  // Without a slash gone is a name, so it is searched for and its absence throws here, unlike the
  // path above, which comes back unchanged.
  EXPECT_THROW(search().find_waveform("gone"), profiles::ProfileNotFound);
}

TEST(ProfileSearch, StandardOrderIsInstalledSourceVariableThenOptions) {
  // The variable is split at colons and empty pieces are dropped: the double colon and the
  // trailing one yield four pieces, of which two become places.
  const auto search = ProfileSearch::standard("/from/variable::/also/variable:", {"/given"});
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto& place : search.places()) places.emplace_back(place.folder, place.origin);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {(support::own_directory() / CHAIN_INSTALLED_PROFILES).lexically_normal(),
       "installed with the program"},
      {CHAIN_SOURCE_DIR, "source tree of this build"},
      {"/from/variable", "SCACHAIN_PROFILE_PATH"},
      {"/also/variable", "SCACHAIN_PROFILE_PATH"},
      {"/given", "--profiles"},
  };
  EXPECT_EQ(places, expected);
  // A null variable stands for one that is not set, and leaves just the installed and the source
  // place.
  EXPECT_EQ(ProfileSearch::standard(nullptr, {}).places().size(), 2u);
}

using Places = std::vector<std::pair<std::string, std::string>>;

// Turns places into plain string pairs, which EXPECT_EQ can compare whole and print when they
// differ.
Places places_of(const std::vector<profiles::SearchPlace>& places) {
  Places list;
  for (const auto& place : places) list.emplace_back(place.folder, place.origin);
  return list;
}

// The roots given by the user come first, so that a domain of one's own can
// stand in for an installed component; waveforms by name are looked for in
// the roots first, then in the profile folders as before.
TEST(DomainRoots, StandardOrderIsOptionsVariableInstalledThenSource) {
  const auto roots =
      profiles::DomainRoots::standard("/var/one::/var/two", {"/given/a", "/given/b"});
  const Places installed_and_source = {
      {(support::own_directory() / CHAIN_INSTALLED_PROFILES).lexically_normal(),
       "installed with the program"},
      {CHAIN_SOURCE_DIR, "source tree of this build"}};
  Places expected = {{"/given/a", "--domain"},
                     {"/given/b", "--domain"},
                     {"/var/one", "SCACHAIN_DOMAIN"},
                     {"/var/two", "SCACHAIN_DOMAIN"}};
  // The two built-in places come last here, whereas in the profile search without roots they come
  // first. That is why they are kept apart and appended.
  expected.insert(expected.end(), installed_and_source.begin(), installed_and_source.end());
  EXPECT_EQ(places_of(roots.places()), expected);
  EXPECT_EQ(places_of(profiles::DomainRoots::standard(nullptr, {}).places()), installed_and_source);

  // Given roots, the search takes all six of them first and adds only its own variable and
  // options, eight places in total. The installed and source folders are already among the roots
  // and are not listed a second time.
  expected.push_back({"/from/variable", "SCACHAIN_PROFILE_PATH"});
  expected.push_back({"/given", "--profiles"});
  EXPECT_EQ(places_of(ProfileSearch::standard(roots, "/from/variable", {"/given"}).places()),
            expected);
}

TEST(DomainRoots, OnlyNamesInsideARootAreNames) {
  struct Case {
    const char* name;
    std::string problem;  // empty: a name in a root
  };
  // The check works on the text alone, with no roots and no files involved. Repeated slashes and
  // single dots are tolerated, but //./ consists of nothing else and so names no file.
  // /wavemold/.. stops at the root itself and is still refused as a climb.
  const std::vector<Case> cases = {
      {"/wavemold/profile/wavemold.spd.xml", ""},
      {"/./wavemold//profile/wavemold.spd.xml", ""},
      {"/etc/passwd", ""},  // a name in a root, not the host's file
      {"wavemold/profile/wavemold.spd.xml", "does not begin with '/'"},
      {"", "does not begin with '/'"},
      {"/../etc/passwd", "climbs out of the domain root with \"..\""},
      {"/wavemold/../../etc/passwd", "climbs out of the domain root with \"..\""},
      {"/wavemold/..", "climbs out of the domain root with \"..\""},
      {"/", "names no file after the '/'"},
      {"//./", "names no file after the '/'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profiles::DomainRoots::name_problem(c.name), c.problem) << c.name;
}

TEST_F(ProfileFolders, ANameIsTheFileOfTheFirstRootHoldingItInsideIt) {
  const profiles::DomainRoots roots({{folder("first"), "first place"},
                                     {folder("second"), "second place"},
                                     {folder("third"), "third place"}});
  put("second", "wavemold/profile/wavemold.spd.xml");
  put("third", "wavemold/profile/wavemold.spd.xml");
  const auto found = roots.find("/wavemold/profile/wavemold.spd.xml");
  ASSERT_TRUE(found.has_value());
  // find returns resolved paths, so the expected side is made canonical too; otherwise a temporary
  // folder reached through a link would make equal files look different.
  EXPECT_EQ(found->file, fs::canonical(folder("second") / "wavemold/profile/wavemold.spd.xml"));
  EXPECT_EQ(found->root, fs::canonical(folder("second")));

  // A link in a root that leads out of it is passed over; so is a folder.
  put("third", "secret.xml");
  fs::create_directories(folder("first") / "bitfeed");
  // The link's target exists and even lies in another root, so the miss below comes from leaving
  // the first root, not from a dangling link. No other root holds bitfeed/secret.xml, so nothing
  // later in the order can answer for it.
  fs::create_symlink(folder("third") / "secret.xml", folder("first") / "bitfeed" / "secret.xml");
  fs::create_directories(folder("second") / "folder.xml");
  put("third", "folder.xml");
  const auto linked = roots.find("/bitfeed/secret.xml");
  // The message is evaluated only when the check fails, which is when linked holds a value, so the
  // dereference is valid.
  EXPECT_FALSE(linked.has_value()) << linked->file;
  const auto not_a_folder = roots.find("/folder.xml");
  ASSERT_TRUE(not_a_folder.has_value());
  // The second root comes earlier but has a directory of that name, so the search must go on to
  // the regular file in the third.
  EXPECT_EQ(not_a_folder->root, fs::canonical(folder("third")));
  EXPECT_FALSE(roots.find("/gone.xml").has_value());
  EXPECT_EQ(roots.searched(), folder("first").string() + " (first place), " +
                                  folder("second").string() + " (second place), " +
                                  folder("third").string() + " (third place)");
}

TEST(ProfileSearch, TheSourceTreeHoldsTheShippedWaveform) {
  // No variable and no options are given, so only the built-in places are searched. The installed
  // one comes first, so the source tree's file is the answer only as long as the installed folder
  // holds no waveform of that name.
  const auto search = ProfileSearch::standard(nullptr, {});
  EXPECT_EQ(search.find_waveform("bitchain"),
            fs::path(CHAIN_SOURCE_DIR) / "waveforms" / "bitchain.sad.xml");
}

}  // namespace
