/*
 * Reads a SAD and the SPD, SCD and PRF files it leads to into plain structs, refusing what is
 * missing, out of range, declared twice or outside the domain. read_assembly drives this:
 * load_component_files builds the packages, load_partitioning places instances with copies of
 * them, then the controller and the connections are checked against those instances. ProfileFile
 * does the XML access and turns faults into ProfileError; Reading decides whether a fault is
 * thrown or collected. apply_setting can add overrides afterwards, and
 * ComponentInstance::configuration merges them with the defaults, the later one winning.
 */
#include "profiles/domain_profiles.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "profiles/domain_roots.h"
#include "profiles/xml_check.h"
#include "support/numbers.h"

namespace profiles {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

ProfileError::ProfileError(const fs::path& file, int line, const std::string& what)
    : std::runtime_error(file.string() + ":" + std::to_string(line) + ": " + what) {}

// Gives "file:line:column: what", used where the XML check knows the column.
ProfileError::ProfileError(const fs::path& file, int line, int column, const std::string& what)
    : std::runtime_error(file.string() + ":" + std::to_string(line) + ":" + std::to_string(column) +
                         ": " + what) {}

namespace {

// A file that cannot be opened leaves in failed without end of file, and that is what throws. An
// empty file gives an empty text: the stream that fails then is text, not in.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw ProfileError(path, 0, "cannot be read");
  return text.str();
}

// The folder a SAD's references must stay in: the folder that holds the SAD,
// or the one above it when the SAD sits in a waveforms/ folder (where the
// component folders are its siblings).
fs::path domain_root(const fs::path& sad) {
  // Links and ".." are resolved before the parent is taken. Example: /dom/waveforms/a.sad gives
  // /dom, while /dom/app/a.sad gives /dom/app.
  fs::path folder = fs::weakly_canonical(sad).parent_path();
  if (folder.filename() == "waveforms") folder = folder.parent_path();
  return folder;
}

// Where the names of one file lead: a name without a leading '/' is relative
// to the file and must stay inside root (the root the file itself lies in); a
// name with one is a name in the domain roots.
struct NameScope {
  // The roots are borrowed, not owned, and must outlive the scope; they are used only for names
  // with a leading '/'.
  fs::path root;
  const DomainRoots* roots;
};

// The file and its root travel together: an SPD found in some domain root must resolve its own
// relative names against that root, not against the SAD's.
struct LocatedFile {
  fs::path file;
  fs::path root;  // the root the file's own relative names must stay inside
};

// One parsed XML file, with helpers that turn a missing piece into a ProfileError.
class ProfileFile {
 public:
  // Once constructed, root() is not null and has the expected name. The elements belong to
  // document_, so pointers to them are valid only while this object lives.
  ProfileFile(const fs::path& path, const char* root_name) : path_(path) {
    if (!fs::is_regular_file(path)) throw ProfileError(path, 0, "file not found");
    const std::string text = read_text(path);
    // Expat finds where a malformed file goes wrong, to the column, in words.
    if (const auto problem = find_xml_problem(text))
      throw ProfileError(path, problem->line, problem->column, "malformed XML: " + problem->what);
    // The text has passed the first parser by now; the second builds the tree and may still refuse
    // it, hence the different message.
    if (document_.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
      throw ProfileError(path, document_.ErrorLineNum(), "XML that this reader cannot take");
    root_ = document_.RootElement();
    if (root_ == nullptr || std::string(root_->Name()) != root_name) {
      throw ProfileError(path, root_ ? root_->GetLineNum() : 1,
                         std::string("expected a <") + root_name + "> document");
    }
  }

  XMLElement* root() const { return root_; }
  const fs::path& path() const { return path_; }

  // Does not return, so callers may use a pointer straight after testing it for null. The line
  // comes from the element, or is 0 without one.
  [[noreturn]] void fail(const XMLElement* at, const std::string& what) const {
    throw ProfileError(path_, at != nullptr ? at->GetLineNum() : 0, what);
  }

  // Returns the first child of that name and never null, so calls can be nested; further children
  // of the same name are not looked at.
  XMLElement* child(XMLElement* parent, const char* name) const {
    XMLElement* found = parent->FirstChildElement(name);
    if (found == nullptr)
      fail(parent, std::string("<") + parent->Name() + "> has no <" + name + ">");
    return found;
  }

  // An empty attribute counts as absent. Callers depend on a nonempty result: local_file takes
  // front() of a name without a test.
  std::string attribute(const XMLElement* element, const char* name) const {
    const char* value = element->Attribute(name);
    if (value == nullptr || *value == '\0')
      fail(element, std::string("<") + element->Name() + "> has no " + name + " attribute");
    return value;
  }

  // A child that is there but has no text is a fault of its own, reported at the child's line and
  // not the parent's.
  std::string text(XMLElement* parent, const char* name) const {
    const char* value = child(parent, name)->GetText();
    if (value == nullptr)
      fail(parent->FirstChildElement(name), std::string("<") + name + "> is empty");
    return value;
  }

  // The file a <localfile name="..."/> below parent points to: relative to
  // this file and inside scope.root, or, for a name that begins with '/', in
  // the first domain root that holds it. A profile reads only the domain's own
  // files.
  LocatedFile local_file(XMLElement* parent, const NameScope& scope) const {
    XMLElement* file = child(parent, "localfile");
    const std::string name = attribute(file, "name");
    if (name.front() == '/') return domain_file(file, name, *scope.roots);
    // Canonical, so that messages name the file plainly (no "waveforms/../").
    const fs::path path = fs::weakly_canonical(path_.parent_path() / name);
    // The path is already canonical, so both "../" and a link that leads out are caught. Example:
    // from /dom/src/a.xml with root /dom, "../common/p.xml" passes and "../../etc/p.xml" fails.
    if (!lies_inside(path, scope.root))
      fail(file, "\"" + name + "\" names a file outside the domain root " + scope.root.string());
    if (!fs::is_regular_file(path)) fail(file, "file not found: " + path.string());
    // The file stays under the root it was named from; domain_file may hand back another.
    return {path, scope.root};
  }

  std::int16_t short_value(const XMLElement* at, const std::string& text,
                           const std::string& what) const {
    // A number that does not fit, such as 70000, is a fault and is not cut to 16 bits.
    const auto value = support::parse_number<std::int16_t>(text);
    if (!value) fail(at, what + " \"" + text + "\" is not a 16-bit integer");
    return *value;
  }

 private:
  LocatedFile domain_file(const XMLElement* file, const std::string& name,
                          const DomainRoots& roots) const {
    // The form of the name is judged before the roots are searched, so a bad name and an absent
    // file get different messages.
    if (const std::string problem = DomainRoots::name_problem(name); !problem.empty())
      fail(file, "\"" + name + "\" names a file outside the domain roots: the name " + problem);
    const auto found = roots.find(name);
    if (!found)
      fail(file,
           "\"" + name + "\" names no file in the domain roots; searched " + roots.searched());
    return {found->file, found->root};
  }

  fs::path path_;
  tinyxml2::XMLDocument document_;
  XMLElement* root_ = nullptr;
};

// Visits direct children only, in document order. An exception from f ends the walk, so a caller
// that wants to go on must catch inside f.
template <class F>
void for_each_child(XMLElement* parent, const char* name, F&& f) {
  for (XMLElement* e = parent->FirstChildElement(name); e != nullptr;
       e = e->NextSiblingElement(name))
    f(e);
}

// The simple types a PRF may give a struct member.
constexpr const char* kSimpleTypes[] = {"boolean", "char",     "double",   "float",  "short",
                                        "long",    "objref",   "octet",    "string", "ulong",
                                        "ushort",  "longlong", "ulonglong"};

// No mode means readwrite. writeonly also gives false, since the question is only whether the
// property may be set; an unknown mode is a fault.
bool readonly_mode(const ProfileFile& prf, const XMLElement* e) {
  const char* mode = e->Attribute("mode");
  if (mode == nullptr || std::string(mode) == "readwrite") return false;
  if (std::string(mode) == "readonly") return true;
  if (std::string(mode) == "writeonly") return false;
  prf.fail(e, std::string("unknown mode \"") + mode + "\"");
}

// An absent element and an empty one both give the empty string, so the caller cannot tell them
// apart.
std::string optional_text(const XMLElement* parent, const char* name) {
  const XMLElement* e = parent->FirstChildElement(name);
  return e != nullptr && e->GetText() != nullptr ? e->GetText() : "";
}

// Why text may not be a string property's value: a character that is not
// printable ASCII, or a leading dash; empty when it may.
std::string text_problem(const std::string& text) {
  if (!text.empty() && text.front() == '-') return "starts with a dash";
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  for (const char c : text)
    if (c < 0x20 || c > 0x7e) return "holds a character that is not printable";
  return {};
}

// A <simple type="string">: a default <value> is optional.
PropertyDefinition load_string(const ProfileFile& prf, XMLElement* e, PropertyDefinition p) {
  // p arrives with id and name filled in. This flag tells later code to use text_value and to
  // leave value and the range alone.
  p.text = true;
  p.readonly = readonly_mode(prf, e);
  // Without a default, text_value stays empty, and configuration() then leaves the property out
  // until an override gives it.
  if (XMLElement* value = e->FirstChildElement("value"); value != nullptr && value->GetText())
    p.text_value = value->GetText();
  if (const std::string problem = text_problem(p.text_value); !problem.empty())
    prf.fail(e, "property " + p.name + ": its default " + problem);
  p.units = optional_text(e, "units");
  p.description = optional_text(e, "description");
  return p;
}

PropertyDefinition load_simple(const ProfileFile& prf, XMLElement* e) {
  PropertyDefinition p;
  p.id = prf.attribute(e, "id");
  p.name = prf.attribute(e, "name");
  // Built early because each later fault of this property begins with it.
  const std::string property = "property " + p.name;
  const std::string type = prf.attribute(e, "type");
  if (type == "string") return load_string(prf, e, std::move(p));
  if (type != "short") prf.fail(e, property + " is not of type short or string");
  p.readonly = readonly_mode(prf, e);
  // The range is read before the default and the enumerations because both are held against it.
  // Without a <range>, p keeps the limits it was created with.
  if (XMLElement* range = e->FirstChildElement("range")) {
    p.lowest = prf.short_value(range, prf.attribute(range, "min"), "range min of " + p.name);
    p.highest = prf.short_value(range, prf.attribute(range, "max"), "range max of " + p.name);
    if (p.lowest > p.highest) prf.fail(range, property + ": range min is above range max");
  }
  // A short must have a <value>, unlike a string. An empty one reaches short_value as an empty
  // text.
  XMLElement* value = prf.child(e, "value");
  p.value = prf.short_value(value, value->GetText() ? value->GetText() : "",
                            "default value of " + p.name);
  // Both ends are allowed: with a range of 2 to 64, a default of 64 passes and 65 fails.
  if (p.value < p.lowest || p.value > p.highest)
    prf.fail(value, property + ": default value " + std::to_string(p.value) + " is outside " +
                        std::to_string(p.lowest) + ".." + std::to_string(p.highest));
  p.units = optional_text(e, "units");
  p.description = optional_text(e, "description");
  if (XMLElement* list = e->FirstChildElement("enumerations")) {
    for (XMLElement* item = list->FirstChildElement("enumeration"); item != nullptr;
         item = item->NextSiblingElement("enumeration")) {
      const std::string label = prf.attribute(item, "label");
      const std::int16_t number = prf.short_value(item, prf.attribute(item, "value"),
                                                  "enumeration " + label + " of " + p.name);
      // An enumeration names a value that can be set, so it must obey the same range.
      if (number < p.lowest || number > p.highest)
        prf.fail(item, property + ": enumeration " + label + " lies outside its range");
      p.enumerations.push_back({label, number});
    }
  }
  return p;
}

// A <struct>: its members are simples of any type, with no value of their own.
StructDefinition load_struct(const ProfileFile& prf, XMLElement* e) {
  // Only <simple> children are taken as members.
  StructDefinition s;
  s.id = prf.attribute(e, "id");
  s.name = prf.attribute(e, "name");
  s.description = optional_text(e, "description");
  s.readonly = readonly_mode(prf, e);
  for_each_child(e, "simple", [&](XMLElement* member) {
    StructMember m{prf.attribute(member, "id"), prf.attribute(member, "name"),
                   prf.attribute(member, "type"), optional_text(member, "units"),
                   optional_text(member, "description")};
    if (std::find(std::begin(kSimpleTypes), std::end(kSimpleTypes), m.type) ==
        std::end(kSimpleTypes))
      prf.fail(member, "member " + m.id + " has unknown type \"" + m.type + "\"");
    // Tested before the member is added; otherwise it would find itself.
    if (s.find_member(m.id) != nullptr) prf.fail(member, "member " + m.id + " declared twice");
    s.members.push_back(std::move(m));
  });
  if (s.members.empty()) prf.fail(e, "struct " + s.id + " has no <simple> member");
  return s;
}

// A <structsequence>: one <struct> says what every element holds.
StructDefinition load_struct_sequence(const ProfileFile& prf, XMLElement* e) {
  // load_struct does the work on the inner <struct>, then everything but the members is replaced
  // by the sequence's own attributes. The inner struct must still have an id and a name, as
  // load_struct asks for them.
  StructDefinition s = load_struct(prf, prf.child(e, "struct"));
  s.id = prf.attribute(e, "id");
  s.name = prf.attribute(e, "name");
  s.description = optional_text(e, "description");
  s.readonly = readonly_mode(prf, e);
  s.sequence = true;
  return s;
}

}  // namespace

// Simples and structs share one set of ids and one of names, so neither may repeat across the
// kinds. An id equal to another property's name is not refused; find_property then returns
// whichever comes first in the file.
PropertyFile load_property_file(const fs::path& path) {
  const ProfileFile prf(path, "properties");
  PropertyFile file;
  file.file = path;
  std::set<std::string> ids, names;
  for (XMLElement* e = prf.root()->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    const std::string kind = e->Name();
    if (kind == "simple") {
      file.properties.push_back(load_simple(prf, e));
    } else if (kind == "struct") {
      file.structs.push_back(load_struct(prf, e));
    } else if (kind == "structsequence") {
      file.structs.push_back(load_struct_sequence(prf, e));
    } else {
      // Unknown kinds are faults and are not skipped, so a property cannot vanish from a package
      // unnoticed.
      prf.fail(e, "unsupported property kind <" + kind + ">");
    }
    const std::string id = prf.attribute(e, "id"), name = prf.attribute(e, "name");
    if (!ids.insert(id).second || !names.insert(name).second)
      prf.fail(e, "property " + name + " (" + id + ") declared twice");
  }
  return file;
}

namespace {

std::vector<PortDefinition> load_ports(const fs::path& path) {
  const ProfileFile scd(path, "softwarecomponent");
  // Only components with exactly this repository id are accepted.
  if (scd.attribute(scd.child(scd.root(), "componentrepid"), "repid") != "IDL:CF/Resource:1.0")
    scd.fail(scd.root()->FirstChildElement("componentrepid"),
             "the component is not a IDL:CF/Resource:1.0");
  std::vector<PortDefinition> ports;
  XMLElement* features = scd.child(scd.root(), "componentfeatures");
  // <componentfeatures> is required, but <ports> may be absent; the component then has no ports.
  if (XMLElement* list = features->FirstChildElement("ports")) {
    for (XMLElement* e = list->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
      const std::string kind = e->Name();
      if (kind != "uses" && kind != "provides") scd.fail(e, "unknown port kind <" + kind + ">");
      // The attribute's name follows the element's: a <uses> has usesname, a <provides> has
      // providesname.
      PortDefinition port{scd.attribute(e, (kind + "name").c_str()), scd.attribute(e, "repid"),
                          kind == "uses"};
      // Names are compared across both directions, so find_port needs no direction to be
      // unambiguous.
      for (const auto& other : ports)
        if (other.name == port.name) scd.fail(e, "port " + port.name + " declared twice");
      ports.push_back(std::move(port));
    }
  }
  return ports;
}

// More than any real package lists; a file with more is not a package.
constexpr std::size_t kMostImplementations = 64;
constexpr std::size_t kLongestDeviceName = 64;

// A <processor name=...> or <os name=...>: a short printable name.
std::string device_name(const ProfileFile& spd, const XMLElement* e) {
  // The comparison below starts at 0x20 inclusive, so a blank is refused here although
  // text_problem allows it in a property value.
  const std::string name = spd.attribute(e, "name");
  if (name.size() > kLongestDeviceName)
    spd.fail(e, std::string("<") + e->Name() + "> name is longer than " +
                    std::to_string(kLongestDeviceName) + " characters");
  for (const char c : name)
    if (c <= 0x20 || c > 0x7e)
      spd.fail(e, std::string("<") + e->Name() + "> name \"" + name +
                      "\" holds a blank or a character that is not printable");
  return name;
}

// The <processor> and <os> lists may stay empty; the id and the executable are required.
Implementation load_implementation(const ProfileFile& spd, XMLElement* e) {
  Implementation implementation;
  implementation.id = spd.attribute(e, "id");
  XMLElement* file = spd.child(spd.child(e, "code"), "localfile");
  implementation.executable = spd.attribute(file, "name");
  // A slash would make it a path, and "." and ".." name directories although they have no slash.
  if (implementation.executable.find('/') != std::string::npos ||
      implementation.executable == "." || implementation.executable == "..") {
    spd.fail(file,
             "executable \"" + implementation.executable + "\" must be a program name, not a path");
  }
  for_each_child(e, "processor",
                 [&](XMLElement* p) { implementation.processors.push_back(device_name(spd, p)); });
  for_each_child(e, "os",
                 [&](XMLElement* o) { implementation.os_names.push_back(device_name(spd, o)); });
  return implementation;
}

std::vector<Implementation> load_implementations(const ProfileFile& spd) {
  std::vector<Implementation> implementations;
  // Called for its fault alone: the loop below would accept none in silence, and load_package
  // takes front() of the result.
  spd.child(spd.root(), "implementation");  // at least one
  for_each_child(spd.root(), "implementation", [&](XMLElement* e) {
    // Tested before loading, so the 65th element is the one that fails. The limit also bounds the
    // comparison of each id with all earlier ones.
    if (implementations.size() == kMostImplementations)
      spd.fail(e, "more than " + std::to_string(kMostImplementations) + " implementations");
    Implementation implementation = load_implementation(spd, e);
    for (const auto& other : implementations)
      if (other.id == implementation.id)
        spd.fail(e, "implementation " + implementation.id + " declared twice");
    implementations.push_back(std::move(implementation));
  });
  return implementations;
}

// Loads the SPD, then the PRF and the SCD it names. The executable of the package is that of the
// first implementation in the document.
ComponentPackage load_package(const LocatedFile& located, const DomainRoots& roots) {
  const ProfileFile spd(located.file, "softpkg");
  // The root found for the SPD carries over, so its relative names may not leave it, while a name
  // with a leading '/' goes through the domain roots again.
  const NameScope scope{located.root, &roots};
  ComponentPackage package;
  package.name = spd.attribute(spd.root(), "name");
  PropertyFile prf =
      load_property_file(spd.local_file(spd.child(spd.root(), "propertyfile"), scope).file);
  package.properties = std::move(prf.properties);
  package.structs = std::move(prf.structs);
  package.ports = load_ports(spd.local_file(spd.child(spd.root(), "descriptor"), scope).file);
  package.implementations = load_implementations(spd);
  package.executable = package.implementations.front().executable;
  return package;
}

}  // namespace

// The first match in file order wins, by id or by name. The pointer leads into this package's own
// list and is valid only as long as that list is unchanged.
const PropertyDefinition* ComponentPackage::find_property(const std::string& id_or_name) const {
  for (const auto& p : properties)
    if (p.id == id_or_name || p.name == id_or_name) return &p;
  return nullptr;
}

// Gives null for an unknown port and does not look at the direction; load_port_end checks that
// itself.
const PortDefinition* ComponentPackage::find_port(const std::string& port_name) const {
  for (const auto& p : ports)
    if (p.name == port_name) return &p;
  return nullptr;
}

const StructMember* StructDefinition::find_member(const std::string& member_id) const {
  for (const auto& m : members)
    if (m.id == member_id) return &m;
  return nullptr;
}

// Starts from the defaults in PRF order, then lays the overrides over them. Read-only properties
// are left out because they cannot be configured.
std::vector<PropertyValue> ComponentInstance::configuration() const {
  std::vector<PropertyValue> values;
  for (const auto& p : package.properties) {
    if (p.readonly) continue;
    const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                        [&](const PropertyValue& o) { return o.id == p.id; });
    // A string without a default is configured only when it is given.
    if (p.text && p.text_value.empty() && !overridden) continue;
    // The text is set for strings only; an empty optional marks a number.
    values.push_back({p.id, p.value, p.text ? std::optional(p.text_value) : std::nullopt});
  }
  // Applied in order, so the last override of an id wins. Example: default 4, 8 from the SAD and
  // 16 from apply_setting give 16.
  for (const auto& o : overrides) {
    for (auto& v : values)
      if (v.id == o.id) {
        v.value = o.value;
        v.text = o.text;
      }
  }
  return values;
}

// Goes through configuration() so that a property overridden twice appears once, in PRF order and
// with its final value.
std::vector<PropertyValue> ComponentInstance::overridden() const {
  std::vector<PropertyValue> values;
  for (const PropertyValue& v : configuration()) {
    for (const auto& o : overrides)
      if (o.id == v.id) {
        values.push_back(v);
        // Without this, a second override of the same id would add the value again.
        break;
      }
  }
  return values;
}

// Either the id or the usage name will do, and the first instance that matches is returned. Where
// only an id may count, the caller has to compare it afterwards.
ComponentInstance* Assembly::find_instance(const std::string& key) {
  for (auto& i : instances)
    if (i.id == key || i.usage_name == key) return &i;
  return nullptr;
}

const ComponentInstance* Assembly::find_instance(const std::string& key) const {
  // The other overload only reads, so casting const away changes nothing, and the result is const
  // again.
  return const_cast<Assembly*>(this)->find_instance(key);
}

namespace {

using Packages = std::map<std::string, ComponentPackage>;

// One reading of a SAD. Without a list of faults the first fault is thrown;
// with one, each componentfile, placement, connection and the assembly
// controller is checked on its own, a fault is kept and the reading goes on
// with what does not depend on what failed (a placement of a broken package
// is left out quietly, and so are the connections of a left-out placement).
struct Reading {
  // Borrowed for the length of the reading, as is the list of faults. A null list selects the mode
  // that throws.
  const DomainRoots& roots;
  std::vector<std::string>* faults;
  std::set<std::string> broken_files;      // componentfile ids
  std::set<std::string> broken_instances;  // componentinstantiation ids

  // Runs step; false when it failed (and its fault is kept).
  template <class Step>
  bool attempt(Step&& step) {
    // Without a list, step runs outside the try, so its exception reaches the caller unchanged.
    if (faults == nullptr) {
      step();
      return true;
    }
    try {
      step();
      return true;
    } catch (const ProfileError& error) {
      // Only ProfileError is kept; other exceptions leave the reading even when faults are
      // collected. The text already holds file and line.
      faults->push_back(error.what());
      return false;
    }
  }
};

// The SAD's componentfiles, each loaded with its SCD and PRF.
Packages load_component_files(const ProfileFile& sad, Reading& reading) {
  Packages packages;
  const NameScope scope{domain_root(sad.path()), &reading.roots};
  for_each_child(sad.child(sad.root(), "componentfiles"), "componentfile", [&](XMLElement* e) {
    reading.attempt([&] {
      const std::string id = sad.attribute(e, "id");
      // Both places are searched because a file that failed to load is in broken_files and not in
      // packages.
      if (packages.count(id) != 0 || reading.broken_files.count(id) != 0)
        sad.fail(e, "componentfile " + id + " declared twice");
      // Marked as broken first and cleared after success: when load_package throws, the erase is
      // skipped and the mark stays for of_broken_file to find.
      reading.broken_files.insert(id);
      packages.emplace(id, load_package(sad.local_file(e, scope), reading.roots));
      reading.broken_files.erase(id);
    });
  });
  return packages;
}

// The componentproperties of one instantiation: simplerefs to its PRF, in range.
std::vector<PropertyValue> load_overrides(const ProfileFile& sad, XMLElement* instantiation,
                                          const ComponentPackage& package) {
  std::vector<PropertyValue> overrides;
  XMLElement* props = instantiation->FirstChildElement("componentproperties");
  // No <componentproperties> is normal and means that the defaults apply.
  if (props == nullptr) return overrides;
  for (XMLElement* ref = props->FirstChildElement(); ref != nullptr;
       ref = ref->NextSiblingElement()) {
    if (std::string(ref->Name()) != "simpleref")
      sad.fail(ref, std::string("unsupported <") + ref->Name() + ">");
    const std::string refid = sad.attribute(ref, "refid");
    const PropertyDefinition* def = package.find_property(refid);
    // find_property also accepts names, but a SAD must refer by id, hence the second test.
    if (def == nullptr || def->id != refid)
      sad.fail(ref, "unknown property id " + refid + " for " + package.name);
    // Refused here because configuration() leaves read-only properties out, and the value would be
    // lost without a word.
    if (def->readonly) sad.fail(ref, "property " + def->name + " is read-only");
    if (def->text) {
      // attribute() refuses an empty value, so a SAD cannot set a string to empty; apply_setting
      // can.
      const std::string text = sad.attribute(ref, "value");
      if (const std::string problem = text_problem(text); !problem.empty())
        sad.fail(ref, "value of " + def->name + " " + problem);
      overrides.push_back({refid, 0, text});
      continue;
    }
    const std::int16_t value =
        sad.short_value(ref, sad.attribute(ref, "value"), "value of " + def->name);
    if (value < def->lowest || value > def->highest)
      sad.fail(ref, "value " + std::to_string(value) + " of " + def->name + " is outside " +
                        std::to_string(def->lowest) + ".." + std::to_string(def->highest));
    // A repeated refid is not refused: both values are kept and the later one wins in
    // configuration().
    overrides.push_back({refid, value, std::nullopt});
  }
  return overrides;
}

// One componentplacement: its package, identifier, usage name, start order and overrides.
ComponentInstance load_placement(const ProfileFile& sad, XMLElement* placement,
                                 const Packages& packages, std::size_t placed_before) {
  XMLElement* ref = sad.child(placement, "componentfileref");
  // Looked up by the componentfile's id, the key under which load_component_files stored it.
  const auto package = packages.find(sad.attribute(ref, "refid"));
  if (package == packages.end())
    sad.fail(ref, "unknown componentfile " + sad.attribute(ref, "refid"));
  XMLElement* e = sad.child(placement, "componentinstantiation");
  ComponentInstance instance;
  instance.id = sad.attribute(e, "id");
  instance.usage_name = sad.text(e, "usagename");
  // Each instance gets its own copy, so two placements of one componentfile share nothing.
  instance.package = package->second;
  instance.placement = placed_before;
  // Without a startorder the position counts: the third placement gets 2. Given and derived orders
  // then sort together in read_assembly.
  if (const char* order = e->Attribute("startorder")) {
    instance.start_order = sad.short_value(e, order, "startorder");
  } else {
    instance.start_order = static_cast<int>(placed_before);
  }
  instance.overrides = load_overrides(sad, e, instance.package);
  return instance;
}

// A placement that is not in the assembly: what refers to its instance is left out too.
void left_out(XMLElement* placement, Reading& reading) {
  const XMLElement* e = placement->FirstChildElement("componentinstantiation");
  // Without an id there is nothing to remember, and references to the instance are then reported
  // as unknown.
  if (const char* id = e != nullptr ? e->Attribute("id") : nullptr)
    reading.broken_instances.insert(id);
}

// A placement whose package could not be read: left out.
bool of_broken_file(XMLElement* placement, Reading& reading) {
  const XMLElement* ref = placement->FirstChildElement("componentfileref");
  const char* refid = ref != nullptr ? ref->Attribute("refid") : nullptr;
  // A placement without a refid is not treated as broken here, so load_placement gets to report
  // it.
  if (refid == nullptr || reading.broken_files.count(refid) == 0) return false;
  left_out(placement, reading);
  return true;
}

// A <hostcollocation>'s name in messages: its id, else its name, else where it is.
std::string collocation_name(const XMLElement* e) {
  for (const char* attribute : {"id", "name"})
    if (const char* value = e->Attribute(attribute); value != nullptr && *value != '\0')
      return value;
  return "hostcollocation at line " + std::to_string(e->GetLineNum());
}

// The componentplacements in document order, those inside a <hostcollocation>
// marked with it: the deployer starts them on one node.
void load_partitioning(const ProfileFile& sad, const Packages& packages, Assembly& assembly,
                       Reading& reading) {
  std::set<std::string> usage_names, collocations;
  bool any_left_out = false;
  // Handles one placement, alone or in a collocation. A broken package is passed over without a
  // new fault, since the fault was kept when the package was read.
  const auto place = [&](XMLElement* placement, const std::string& collocation) {
    if (of_broken_file(placement, reading)) {
      any_left_out = true;
      return;
    }
    const bool placed = reading.attempt([&] {
      ComponentInstance instance =
          load_placement(sad, placement, packages, assembly.instances.size());
      instance.collocation = collocation;
      XMLElement* e = placement->FirstChildElement("componentinstantiation");
      // Matches usage names too, so an id equal to an earlier instance's usage name is refused as
      // well.
      if (assembly.find_instance(instance.id))
        sad.fail(e, "componentinstantiation " + instance.id + " declared twice");
      if (!usage_names.insert(instance.usage_name).second)
        sad.fail(e, "usage name " + instance.usage_name + " used twice");
      assembly.instances.push_back(std::move(instance));
    });
    // Marks the instance so that the controller and the connections that refer to it do not add
    // faults of their own.
    if (!placed) left_out(placement, reading);
  };
  XMLElement* partitioning = sad.child(sad.root(), "partitioning");
  // Element kinds other than these two are passed over at this level, while inside a
  // <hostcollocation> they are faults.
  for (XMLElement* e = partitioning->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    const std::string kind = e->Name();
    if (kind == "componentplacement") {
      place(e, "");
    } else if (kind == "hostcollocation") {
      const std::string name = collocation_name(e);
      // This fault lies outside the attempt in place, so in collecting mode it ends the reading in
      // read_assembly's outer attempt.
      if (!collocations.insert(name).second)
        sad.fail(e, "hostcollocation " + name + " declared twice");
      for (XMLElement* p = e->FirstChildElement(); p != nullptr; p = p->NextSiblingElement()) {
        if (std::string(p->Name()) != "componentplacement")
          sad.fail(p, std::string("unsupported <") + p->Name() + "> in a <hostcollocation>");
        place(p, name);
      }
    }
  }
  // An empty assembly is a fault of its own only when nothing reported or left out already
  // explains it.
  if (assembly.instances.empty() && !any_left_out &&
      (reading.faults == nullptr || reading.faults->empty()))
    sad.fail(sad.root(), "the assembly places no component");
}

void load_assembly_controller(const ProfileFile& sad, Assembly& assembly, Reading& reading) {
  reading.attempt([&] {
    XMLElement* controller =
        sad.child(sad.child(sad.root(), "assemblycontroller"), "componentinstantiationref");
    assembly.assembly_controller = sad.attribute(controller, "refid");
    // The placement's own fault is on the list already, so the controller adds none.
    if (reading.broken_instances.count(assembly.assembly_controller) != 0) return;
    if (!assembly.find_instance(assembly.assembly_controller))
      sad.fail(controller,
               "assembly controller " + assembly.assembly_controller + " is not placed");
  });
}

// One side of a connectinterface: the port of a placed instance, in the
// direction the side says; with the port's interface.
std::pair<PortEnd, std::string> load_port_end(const ProfileFile& sad, XMLElement* connection,
                                              const Assembly& assembly, bool uses) {
  // The same steps serve both sides; uses picks the element names and the direction that the port
  // must have.
  const char* side = uses ? "usesport" : "providesport";
  const char* identifier = uses ? "usesidentifier" : "providesidentifier";
  XMLElement* port = sad.child(connection, side);
  PortEnd end{sad.text(port, identifier),
              sad.attribute(sad.child(port, "componentinstantiationref"), "refid")};
  XMLElement* port_name = port->FirstChildElement(identifier);
  const ComponentInstance* instance = assembly.find_instance(end.instance_id);
  // find_instance may have matched a usage name; a connection must refer by id.
  if (instance == nullptr || instance->id != end.instance_id)
    sad.fail(port, "unknown componentinstantiation " + end.instance_id);
  const PortDefinition* def = instance->package.find_port(end.port);
  // A port that exists but points the other way is refused like an unknown one: a provides port
  // named in a usesidentifier fails here.
  if (def == nullptr || def->uses != uses)
    sad.fail(port_name, std::string("unknown ") + (uses ? "uses" : "provides") + " port \"" +
                            end.port + "\" of " + instance->usage_name);
  return {end, def->repid};
}

// A connection with a side on a left-out placement: left out too.
bool joins_broken_instance(XMLElement* connection, const Reading& reading) {
  // Looks without complaint: an absent element or attribute counts as not broken, and
  // load_port_end reports it afterwards.
  for (const char* side : {"usesport", "providesport"}) {
    const XMLElement* port = connection->FirstChildElement(side);
    const XMLElement* ref = port ? port->FirstChildElement("componentinstantiationref") : nullptr;
    const char* refid = ref != nullptr ? ref->Attribute("refid") : nullptr;
    if (refid != nullptr && reading.broken_instances.count(refid) != 0) return true;
  }
  return false;
}

void load_connections(const ProfileFile& sad, Assembly& assembly, Reading& reading) {
  XMLElement* connections = sad.root()->FirstChildElement("connections");
  // An assembly without connections is allowed.
  if (connections == nullptr) return;
  for_each_child(connections, "connectinterface", [&](XMLElement* e) {
    if (joins_broken_instance(e, reading)) return;
    reading.attempt([&] {
      Connection c;
      c.id = sad.attribute(e, "id");
      const auto [uses, uses_repid] = load_port_end(sad, e, assembly, true);
      const auto [provides, provides_repid] = load_port_end(sad, e, assembly, false);
      // The interfaces must be the same text; a derived interface does not match its base.
      if (uses_repid != provides_repid)
        sad.fail(e, "connection " + c.id + " joins " + uses_repid + " to " + provides_repid);
      // Checked before the connection is added, so a refused one leaves no trace in the assembly.
      for (const auto& other : assembly.connections)
        if (other.id == c.id) sad.fail(e, "connection " + c.id + " declared twice");
      c.uses = uses;
      c.provides = provides;
      assembly.connections.push_back(std::move(c));
    });
  });
}

Assembly read_assembly(const fs::path& sad_path, Reading& reading) {
  Assembly assembly;
  // The outer attempt takes faults that no inner one covers, such as an unreadable SAD or an
  // absent <partitioning>; the assembly then holds what was read so far.
  reading.attempt([&] {
    const ProfileFile sad(sad_path, "softwareassembly");
    assembly.name = sad.attribute(sad.root(), "name");
    // The packages are loaded first, as the argument. Placing must come before the controller and
    // the connections, because both look up placed instances.
    load_partitioning(sad, load_component_files(sad, reading), assembly, reading);
    load_assembly_controller(sad, assembly, reading);
    load_connections(sad, assembly, reading);
  });
  // Equal orders keep document order. Example: startorder 5, none and 1 become 5, 1 and 1, so the
  // second starts first, then the third, then the first. Connections hold ids, not pointers, so
  // sorting does not disturb them.
  std::stable_sort(assembly.instances.begin(), assembly.instances.end(),
                   [](const auto& a, const auto& b) { return a.start_order < b.start_order; });
  return assembly;
}

}  // namespace

Assembly load_assembly(const fs::path& sad_path, const DomainRoots& roots) {
  // The null list makes the first fault leave as a ProfileError.
  Reading reading{roots, nullptr, {}, {}};
  return read_assembly(sad_path, reading);
}

Assembly load_assembly(const fs::path& sad_path) {
  // The roots come from the environment variable named by kDomainVariable, read anew on each call.
  return load_assembly(sad_path, DomainRoots::standard(std::getenv(kDomainVariable), {}));
}

// An empty list means that no fault was found. With faults, assembly still receives whatever could
// be read, so it may lack placements and connections; pass null when only the faults matter.
std::vector<std::string> assembly_faults(const fs::path& sad_path, const DomainRoots& roots,
                                         Assembly* assembly) {
  std::vector<std::string> faults;
  Reading reading{roots, &faults, {}, {}};
  Assembly read = read_assembly(sad_path, reading);
  if (assembly != nullptr) *assembly = std::move(read);
  return faults;
}

ComponentPackage load_component_package(const fs::path& spd_file, const fs::path& root,
                                        const DomainRoots& roots) {
  // Both paths are made canonical so that the inside test compares like with like, also when one
  // was given through a link.
  return load_package({fs::weakly_canonical(spd_file), fs::weakly_canonical(root)}, roots);
}

ComponentPackage load_component_package(const fs::path& spd_file) {
  // The SPD's own folder is the root here, so a relative name leading to a sibling folder is
  // refused; the other overload takes a wider root.
  return load_component_package(spd_file, fs::weakly_canonical(spd_file).parent_path(),
                                DomainRoots::standard(std::getenv(kDomainVariable), {}));
}

// Nothing is changed until every check has passed, so a refused setting leaves the assembly as it
// was. Faults are std::invalid_argument, not ProfileError, since no file is involved.
void apply_setting(Assembly& assembly, const std::string& setting) {
  const auto equals = setting.find('=');
  // The first '=' ends the key and the last dot before it splits the key, so instance names and
  // values may hold dots. Example: "src.1.file=a.b=c" gives instance "src.1", property "file" and
  // value "a.b=c".
  const auto dot = setting.rfind('.', equals);
  if (equals == std::string::npos || dot == std::string::npos || dot == 0)
    throw std::invalid_argument("--set " + setting + ": expected INSTANCE.PROPERTY=VALUE");
  const std::string instance_key = setting.substr(0, dot);
  // Example: in "mold.gain=3" the dot is at 4 and '=' at 9, so four characters from 5 give "gain".
  const std::string property_key = setting.substr(dot + 1, equals - dot - 1);
  ComponentInstance* instance = assembly.find_instance(instance_key);
  if (instance == nullptr)
    throw std::invalid_argument("--set " + setting + ": no component " + instance_key);
  // The key may be an id or a name, but the override stores def->id, which is what configuration()
  // compares.
  const PropertyDefinition* def = instance->package.find_property(property_key);
  if (def == nullptr)
    throw std::invalid_argument("--set " + setting + ": " + instance_key + " has no property " +
                                property_key);
  if (def->readonly)
    throw std::invalid_argument("--set " + setting + ": " + def->name + " is read-only");
  if (def->text) {
    // May be empty: the property is then configured with an empty text, because an override
    // exists.
    const std::string text = setting.substr(equals + 1);
    if (const std::string problem = text_problem(text); !problem.empty())
      throw std::invalid_argument("--set " + setting + ": the value " + problem);
    instance->overrides.push_back({def->id, 0, text});
    return;
  }
  const auto value = support::parse_number<std::int16_t>(setting.substr(equals + 1));
  if (!value)
    throw std::invalid_argument("--set " + setting + ": the value is not a 16-bit integer");
  if (*value < def->lowest || *value > def->highest)
    throw std::invalid_argument("--set " + setting + ": " + def->name + " must lie in " +
                                std::to_string(def->lowest) + ".." + std::to_string(def->highest));
  // Added after the SAD's overrides and any earlier settings, so it wins over them.
  instance->overrides.push_back({def->id, *value, std::nullopt});
}

}  // namespace profiles
