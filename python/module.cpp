// The _core extension of the scachain Python package: the sandbox's pieces
// over the framework's ORB, naming and ports, and the launcher's deployment.
// The package's Python code (scachain/__init__.py) puts them together.
//
// Every call that may block (a CORBA call, a wait for packets, a program's
// start or end) lets the GIL go for its length.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "analysis/eye.h"
#include "analysis/power_density.h"
#include "analysis/waveform_window.h"
#include "framework/corba_error.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "framework/private_naming.h"
#include "profiles/domain_profiles.h"
#include "profiles/profile_search.h"
#include "python/any_python.h"
#include "python/bit_source.h"
#include "python/component.h"
#include "python/loaded_waveform.h"
#include "python/sample_sink.h"
#include "python/spawning_thread.h"
#include "support/paths.h"
#include "wavemold/shaping.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

using Release = py::call_guard<py::gil_scoped_release>;

// How long one CORBA call of the sandbox may take before it is given up.
constexpr CORBA::ULong kCallLimitMs = 10000;

// The process's ORB, made at the first use and never destroyed: the ORB's
// threads may reach what it serves until the process ends.
void ensure_orb() {
  // Callers come here with the GIL (Source, Sink, from_string) and without it (Naming, launch,
  // load), so the lambda must not touch Python: a thread waiting in call_once with the GIL would
  // block it for good. If making the ORB throws, the flag stays unset and the next call tries
  // again.
  static std::once_flag made;
  std::call_once(made, [] {
    new scaSupport::ORB;
    // The omniORB timeout is a default for the whole process, so it also bounds the calls a loaded
    // waveform's deployment makes from here.
    omniORB::setClientCallTimeout(kCallLimitMs);
  });
}

// A CORBA object reference handed between the pieces (a port's object).
struct ObjectRef {
  // As a _var this owns one reference: copying an ObjectRef duplicates it, destroying one releases
  // it.
  CORBA::Object_var object;
};

// A naming service: our own omniNames, or one that answers at a corbaloc.
class Naming {
 public:
  // With a corbaloc the service is just used: own_ stays null, owned() is false and close() does
  // nothing. Without one a service is started here, and own_ holds it until close() or the
  // destructor.
  explicit Naming(const std::optional<std::string>& corbaloc) {
    ensure_orb();
    if (corbaloc) {
      if (!sca::naming_answers(*corbaloc, std::chrono::seconds(5)))
        throw std::runtime_error("no naming service answers at " + *corbaloc + " within 5 s");
      corbaloc_ = *corbaloc;
      return;
    }
    // The sweep runs before the first naming service of our own starts and is not repeated for
    // later ones. A Naming with a given corbaloc has returned above and sweeps nothing.
    static std::once_flag swept;
    std::call_once(swept,
                   [] { support::remove_abandoned_temp_directories(sca::kPrivateNamingStem); });
    // The next line reads own_, so this relies on on_spawning_thread returning after the lambda
    // has run.
    scachain::on_spawning_thread([this] { own_ = std::make_unique<sca::PrivateNamingService>(); });
    corbaloc_ = own_->corbaloc();
  }
  const std::string& corbaloc() const { return corbaloc_; }
  bool owned() const { return own_ != nullptr; }
  // The corbaloc text stays readable afterwards, though owned() turns false. A second call finds
  // own_ empty and does nothing.
  void close() { own_.reset(); }

 private:
  std::unique_ptr<sca::PrivateNamingService> own_;
  std::string corbaloc_;
};

// Loads the package from the SPD first and starts the program after that, so a profile that cannot
// be loaded throws before there is a process to end.
std::shared_ptr<scachain::Component> launch(const fs::path& spd, const fs::path& program,
                                            const std::string& naming,
                                            const std::string& identifier,
                                            const std::string& usage_name, int debug_level) {
  ensure_orb();
  profiles::ComponentPackage package = profiles::load_component_package(spd);
  // The braces follow the order of Start's members, so a member added in the middle would shift
  // the values. bind_limit is left out and keeps its default of 10 s.
  scachain::Component::Start start{program, naming, identifier, usage_name, debug_level};
  std::shared_ptr<scachain::Component> component;
  // package, start and component are locals taken by reference, so the lambda has to be finished
  // when this call returns.
  scachain::on_spawning_thread(
      [&] { component = std::make_shared<scachain::Component>(std::move(package), start); });
  return component;
}

ObjectRef component_port(scachain::Component& component, const std::string& name) {
  CORBA::Object_var object;
  // UnknownPort is itself a CORBA::Exception, so its handler has to stay first. It reaches Python
  // as a ValueError, while other CORBA failures become a RuntimeError that names the component and
  // the port.
  try {
    object = component.resource()->getPort(name.c_str());
  } catch (const CF::PortSupplier::UnknownPort&) {
    throw std::invalid_argument(component.usage_name() + " has no port " + name);
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(component.usage_name() + ": getPort " + name +
                             " failed: " + sca::describe(error));
  }
  // _retn makes the _var give up its reference, so ownership moves into the ObjectRef without
  // another duplicate.
  return {object._retn()};
}

// Puts the simple properties first and the structs after them in one list. The two kinds of row
// differ in their keys: a struct row has members (member id to name) but no default, range or
// units, so a reader must tell them apart before using those keys.
py::list property_table(const scachain::Component& component) {
  py::list table;
  for (const auto& p : component.package().properties) {
    py::dict row;
    row["id"] = p.id;
    row["name"] = p.name;
    row["default"] = p.value;
    row["lowest"] = p.lowest;
    row["highest"] = p.highest;
    row["units"] = p.units;
    row["readonly"] = p.readonly;
    table.append(row);
  }
  for (const auto& s : component.package().structs) {
    py::dict row;
    row["id"] = s.id;
    row["name"] = s.name;
    row["readonly"] = s.readonly;
    py::dict members;
    for (const auto& m : s.members) members[py::str(m.id)] = m.name;
    row["members"] = members;
    table.append(row);
  }
  return table;
}

// Gives a (name, repid, uses) tuple for each port. Python code gets them by position, so their
// order is part of the interface.
py::list port_table(const profiles::ComponentPackage& package) {
  py::list table;
  for (const auto& port : package.ports)
    table.append(py::make_tuple(port.name, port.repid, port.uses));
  return table;
}

// The connection a sandbox made, undone through the port it was made on.
class Connection {
 public:
  // Connecting is part of construction: when connectPort throws, no Connection exists and there is
  // nothing to disconnect.
  Connection(const ObjectRef& uses, const ObjectRef& provides, std::string id)
      : id_(std::move(id)) {
    port_ = sca::narrow<CF::Port>(uses.object.in(), "the uses port");
    // The port's own refusals become a ValueError in Python. Other CORBA errors pass through to
    // the module's translator and become a RuntimeError.
    try {
      port_->connectPort(provides.object.in(), id_.c_str());
    } catch (const CF::Port::InvalidPort& error) {
      throw std::invalid_argument(std::string("the port refuses the connection: ") +
                                  error.msg.in());
    } catch (const CF::Port::OccupiedPort&) {
      throw std::invalid_argument("the port already has a connection " + id_);
    }
  }
  // The owner has to call this: destroying a Connection drops its reference to the port but leaves
  // the connection in place.
  void disconnect() {
    if (done_) return;
    // Set before the call, so a disconnectPort that throws is not tried again; the next
    // disconnect() returns at once.
    done_ = true;
    port_->disconnectPort(id_.c_str());
  }
  const std::string& id() const { return id_; }

 private:
  CF::Port_var port_;
  std::string id_;
  bool done_ = false;
};

// What a source pushes: packets made ready beforehand (pushed without the
// GIL), or the arrays an iterator gives, one at a time.
class PacketFeed {
 public:
  // Needs the GIL, as it takes over Python objects. An iterator other than None takes precedence:
  // next() then looks at neither the packets nor repeat.
  PacketFeed(py::list packets, std::optional<std::uint64_t> repeat, py::object iterator)
      : packets_(std::move(packets)), repeat_(repeat), iterator_(std::move(iterator)) {
    for (const auto& item : packets_) {
      // The borrow neither checks nor converts, so each item has to be a contiguous uint8 array
      // already. The views point into the arrays' own memory, and packets_ is the caller's list,
      // not a copy, so its items must stay in it while the feed lives.
      const auto array = py::reinterpret_borrow<py::array_t<std::uint8_t>>(item);
      views_.emplace_back(array.data(), static_cast<std::size_t>(array.size()));
    }
  }
  ~PacketFeed() {
    // The Python objects go with the GIL held; the last owner may be a thread
    // without it.
    if (PyGILState_Check()) return;
    py::gil_scoped_acquire gil;
    current_ = py::object();
    packets_ = py::list();
    iterator_ = py::object();
  }

  // Gives the next packet, or nullopt at the end. Two packets with repeat 3 make six: at_ runs
  // through 0 and 1 in each round, round_ climbs to 3, and the seventh call ends. Repeat 0 ends at
  // the first call, and without a repeat the list goes round with no end.
  std::optional<scachain::BitSource::Lent> next() {
    // is_none only compares a pointer and the rest of this method uses C++ data, so ready packets
    // need no GIL.
    if (!iterator_.is_none()) return next_from_iterator();
    if (views_.empty()) return std::nullopt;
    // The wrap waits for the call after a round's last packet and comes before the test of round_,
    // so no packet of a further round slips out. Once ended, at_ stays 0 and later calls give
    // nullopt too.
    if (at_ == views_.size()) {
      at_ = 0;
      ++round_;
    }
    if (repeat_ && round_ >= *repeat_) return std::nullopt;
    return scachain::BitSource::Lent{views_[at_++]};
  }

 private:
  std::optional<scachain::BitSource::Lent> next_from_iterator() {
    // Declared before item and array, and so destroyed after them: their references are dropped
    // with the GIL still held.
    py::gil_scoped_acquire gil;
    py::object item;
    try {
      item = iterator_.attr("__next__")();
    } catch (py::error_already_set& error) {
      // StopIteration is the normal end and gives nullopt, just as a used-up list does. Another
      // error is rethrown as a plain C++ exception, which holds no Python object and can travel
      // through code without the GIL.
      if (error.matches(PyExc_StopIteration)) return std::nullopt;
      throw std::runtime_error(std::string("the source's iterator failed: ") + error.what());
    }
    // ensure gives an empty array instead of throwing when the conversion fails, hence the test
    // for it below. c_style puts the elements side by side, as the span needs. An item already in
    // that form is not copied, so the iterator must not overwrite it while it is being pushed.
    auto array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(item);
    if (!array || array.ndim() != 1)
      throw std::runtime_error(
          "the source's iterator gave something that is not a 1-D array of bits");
    const std::span<const std::uint8_t> bits(array.data(), static_cast<std::size_t>(array.size()));
    if (std::any_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b > 1; }))
      throw std::runtime_error(
          "the source's iterator gave a packet with a value other than 0 or 1");
    // The assignment also drops the array of the call before, so the span lent then must be out of
    // use by now.
    current_ = array;  // kept until the next call, while the port pushes it
    return scachain::BitSource::Lent{bits};
  }

  py::list packets_;
  std::vector<std::span<const std::uint8_t>> views_;
  std::optional<std::uint64_t> repeat_;
  std::size_t at_ = 0;
  std::uint64_t round_ = 0;
  py::object iterator_;
  py::object current_;
};

// Joins a PacketFeed to the BitSource that draws from it, and sees to the GIL where the two are
// made and ended.
class Source {
 public:
  // Runs with the GIL held, since its arguments are Python objects that move into the feed.
  Source(py::list packets, std::optional<std::uint64_t> repeat, py::object iterator) {
    ensure_orb();
    auto feed = std::make_shared<PacketFeed>(std::move(packets), repeat, std::move(iterator));
    // The lambda shares ownership of the feed, so the packets stay in memory for as long as the
    // BitSource keeps the lambda.
    source_ = std::make_shared<scachain::BitSource>([feed] { return feed->next(); });
  }
  ~Source() {
    if (source_->running()) {
      py::gil_scoped_release released;  // its thread may be waiting for the GIL
      source_->stop();
    }
    // The inner scope has ended and the GIL is held again. If this is the last owner, the feed
    // lets its Python objects go under it.
    source_.reset();
  }
  scachain::BitSource& get() { return *source_; }
  ObjectRef port(const std::string& name) {
    if (name != scachain::BitSource::kPortName)
      throw std::invalid_argument("a source has the one port dataOut, not " + name);
    return {source_->port_reference()};
  }

 private:
  std::shared_ptr<scachain::BitSource> source_;
};

// Hands the block's own buffer to numpy without a copy. The capsule becomes the array's base and
// deletes the block when the last array or view on it is gone. Needs the GIL.
py::array_t<std::int16_t> to_array(std::unique_ptr<scachain::SampleBlock> block) {
  static CORBA::Short empty = 0;  // numpy wants a pointer even for no samples
  scachain::SampleBlock* raw = block.release();
  py::capsule owner(raw, [](void* p) { delete static_cast<scachain::SampleBlock*>(p); });
  CORBA::Short* data = raw->length() == 0 ? &empty : raw->data();
  // One dimension with a stride of 2 bytes, the size of an int16. Passing owner as the base is
  // what keeps pybind11 from copying the samples.
  return py::array_t<std::int16_t>({static_cast<py::ssize_t>(raw->length())},
                                   {static_cast<py::ssize_t>(sizeof(std::int16_t))}, data, owner);
}

// Each block moves into an array of its own, in the order given, so Python can still see where one
// block ends and the next begins.
py::list to_arrays(std::vector<std::unique_ptr<scachain::SampleBlock>> blocks) {
  py::list arrays;
  for (auto& block : blocks) arrays.append(to_array(std::move(block)));
  return arrays;
}

// Changes the assembly in memory before anything is deployed, so the programs, the naming service
// and the Python side all work from the same settings and names.
std::shared_ptr<scachain::LoadedWaveform> load(const fs::path& sad, const std::string& naming,
                                               const fs::path& programs,
                                               std::optional<fs::path> output, std::uint64_t frames,
                                               int debug_level, const std::string& usage_prefix,
                                               const std::vector<std::string>& settings) {
  ensure_orb();
  profiles::Assembly assembly = profiles::load_assembly(sad);
  // Done before the prefix is added, so apply_setting sees the usage names as the SAD gives them.
  for (const auto& setting : settings) profiles::apply_setting(assembly, setting);
  // With the prefix "a_" the instance "shaper" becomes "a_shaper". The components are looked up in
  // the naming service by this name, so differing prefixes keep two waveforms in one service
  // apart.
  for (auto& instance : assembly.instances)
    instance.usage_name = usage_prefix + instance.usage_name;
  scachain::LoadedWaveform::Settings loaded{naming, programs, std::move(output), frames,
                                            debug_level};
  return std::make_shared<scachain::LoadedWaveform>(std::move(assembly), loaded);
}

// The sandbox's folders first (those given to it, then the module's own: the
// installed profiles, or this build's source tree), then SCACHAIN_PROFILE_PATH.
// Not the places beside the running program, which is python3 here.
profiles::ProfileSearch profile_search(const std::vector<fs::path>& folders) {
  std::vector<profiles::SearchPlace> places;
  for (const auto& folder : folders) places.push_back({folder, "given to the sandbox"});
  if (const char* extra = std::getenv(profiles::kProfilePathVariable)) {
    std::string list = extra;
    // Splits at the colons and skips empty entries. "a::b" (size 4) gives "a" from 0 to 1, nothing
    // at 2, and "b" from 3 to 4; start is then 5 and the loop ends. The min turns find's npos into
    // the list's size, so the last entry needs no case of its own.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start)
        places.push_back({list.substr(start, end - start),
                          std::string("from ") + profiles::kProfilePathVariable});
      start = end + 1;
    }
  }
  return profiles::ProfileSearch(std::move(places));
}

// The span owns nothing and points into the array, so the array has to outlive it. The callers
// hold theirs as an argument for the whole call.
std::span<const std::int16_t> samples_of(
    const py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>& a) {
  if (a.ndim() != 1) throw std::invalid_argument("samples must be a 1-D array");
  return {a.data(), static_cast<std::size_t>(a.size())};
}

using Samples = py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>;
using Bits = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

// Works out the length of the result first, makes the numpy array in that size, and lets the
// reference shaper write straight into its memory.
py::array_t<std::int16_t> shape_reference(const Bits& bits, std::int16_t max, std::int16_t min,
                                          std::int16_t sign, std::int16_t interpol_fac) {
  if (bits.ndim() != 1) throw std::invalid_argument("shape_reference: bits must be a 1-D array");
  // Checked before shaped_length uses it, since the factor goes into the size of the array to be
  // made.
  if (interpol_fac < 0 || interpol_fac > wavemold::kMaxInterpolFac)
    throw std::invalid_argument("shape_reference: interpol_fac " + std::to_string(interpol_fac) +
                                " is outside 0.." + std::to_string(wavemold::kMaxInterpolFac));
  const std::span<const std::uint8_t> symbols(bits.data(), static_cast<std::size_t>(bits.size()));
  py::array_t<std::int16_t> samples(
      static_cast<py::ssize_t>(wavemold::shaped_length(symbols.size(), interpol_fac)));
  wavemold::shape_symbols_reference(
      symbols, max, min, sign, interpol_fac,
      {samples.mutable_data(), static_cast<std::size_t>(samples.size())});
  return samples;
}

// Takes the samples latest_bits picks out, thins them for drawing and returns times and levels as
// two arrays, to be read as pairs by index.
py::tuple waveform_points(const Samples& samples, int samples_per_bit, std::size_t bits,
                          std::size_t max_points) {
  if (samples_per_bit <= 0) throw std::invalid_argument("samples_per_bit must be above 0");
  const auto shown = analysis::latest_bits(samples_of(samples), samples_per_bit, bits);
  // A max_points below 2 is raised, not refused: 0 and 1 become 2, and the default 4000 stays as
  // it is.
  const analysis::WaveformPoints points =
      analysis::reduce_for_drawing(shown, samples_per_bit, std::max<std::size_t>(max_points, 2));
  return py::make_tuple(py::array(py::cast(points.time)), py::array(py::cast(points.level)));
}

// Gives a 2-D array with a row for each trace and layout.points columns. A max_points below 3 is
// raised to 3 before the layout is made, so the width comes from the layout and not from the
// argument.
py::array_t<std::int16_t> eye_traces(const Samples& samples, int samples_per_bit,
                                     std::size_t max_points, int bits) {
  if (samples_per_bit <= 0) throw std::invalid_argument("samples_per_bit must be above 0");
  const analysis::EyeLayout layout =
      analysis::eye_layout(samples_per_bit, std::max<std::size_t>(max_points, 3), bits);
  const auto traces = analysis::fold_eye(samples_of(samples), layout);
  py::array_t<std::int16_t> out(
      {static_cast<py::ssize_t>(traces.size()), static_cast<py::ssize_t>(layout.points)});
  // mutable_unchecked leaves out the bounds tests on each access, so the loops must keep to the
  // shape out was made with.
  auto view = out.mutable_unchecked<2>();
  for (std::size_t t = 0; t < traces.size(); ++t)
    for (std::size_t j = 0; j < layout.points; ++j)
      view(static_cast<py::ssize_t>(t), static_cast<py::ssize_t>(j)) = traces[t][j];
  return out;
}

// Returns the levels with the frequency of each bin, the number of segments and the main lobe, in
// one dict.
py::dict power_spectrum(const Samples& samples, int samples_per_bit) {
  const auto span = samples_of(samples);
  // The length follows from both the samples per bit and the number of samples; 0 stands for too
  // few and is refused before a PowerSpectrum is made.
  const std::size_t length = analysis::spectrum_length(samples_per_bit, span.size());
  py::dict out;
  if (length == 0) throw std::invalid_argument("too few samples for a spectrum (at least 16)");
  analysis::PowerSpectrum spectrum(length);
  // average takes a set of separate runs. Here the whole array is the one run.
  const std::span<const std::int16_t> runs[] = {span};
  const analysis::Spectrum s = spectrum.average(runs);
  const analysis::MainLobe lobe = analysis::main_lobe(s.level_db);
  std::vector<double> cycles(s.level_db.size());
  // Bin k lies at k / fft_length cycles per sample: with an fft_length of 1024, bin 256 is at
  // 0.25. The divisor is the transform's length, not the number of levels. Multiplying by the
  // sample rate gives hertz.
  for (std::size_t k = 0; k < cycles.size(); ++k)
    cycles[k] = static_cast<double>(k) / static_cast<double>(s.fft_length);
  // py::cast turns the vector into a Python list and py::array copies that into numpy, so the
  // result does not depend on the local vector.
  out["cycles_per_sample"] = py::array(py::cast(cycles));
  out["level_db"] = py::array(py::cast(s.level_db));
  out["segments"] = s.segments;
  out["peak"] = lobe.peak;
  out["lobe"] = py::make_tuple(lobe.low, lobe.high);
  return out;
}

}  // namespace

// With Release() pybind11 converts the arguments before it lets the GIL go and the result after it
// has it back. A guarded function may therefore take and return C++ values but must not handle
// Python objects inside. Bodies that build Python objects let the GIL go in an inner scope
// instead.
PYBIND11_MODULE(_core, m) {
  m.doc() = "The scachain sandbox's pieces; use the scachain package instead.";

  // An exception not caught here leaves the lambda again, and pybind11 offers it to the
  // translators registered earlier, which make a ValueError of std::invalid_argument and a
  // RuntimeError of std::runtime_error.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const CORBA::Exception& error) {
      PyErr_SetString(PyExc_RuntimeError, ("CORBA " + sca::describe(error)).c_str());
    } catch (const sca::WrongInterface& error) {
      PyErr_SetString(PyExc_TypeError, error.what());
    }
  });

  py::class_<ObjectRef>(m, "ObjectRef")
      .def_property_readonly("ior",
                             [](const ObjectRef& r) {
                               // object_to_string gives a string the caller has to free. The
                               // String_var does that once the text is copied.
                               CORBA::String_var ior =
                                   scaSupport::ORB::orb->object_to_string(r.object.in());
                               return std::string(ior.in());
                             })
      .def_static(
          "from_string",
          [](const std::string& text) {
            // This may be the first use of the module, with no ORB yet. The ior property needs no
            // such call, as the ways to get an ObjectRef all make the ORB first.
            ensure_orb();
            return ObjectRef{scaSupport::ORB::orb->string_to_object(text.c_str())};
          },
          py::arg("ior_or_corbaloc"));

  py::class_<Naming>(m, "Naming")
      .def(py::init<std::optional<std::string>>(), py::arg("corbaloc") = py::none(), Release())
      .def_property_readonly("corbaloc", &Naming::corbaloc)
      .def_property_readonly("owned", &Naming::owned)
      .def("close", &Naming::close, Release());

  py::class_<scachain::Component, std::shared_ptr<scachain::Component>>(m, "Component")
      .def_property_readonly("usage_name", &scachain::Component::usage_name)
      .def_property_readonly("name", [](const scachain::Component& c) { return c.package().name; })
      .def_property_readonly("pid", &scachain::Component::pid)
      .def_property_readonly("launched_here", &scachain::Component::launched_here)
      .def_property_readonly("started", &scachain::Component::started)
      .def_property_readonly("released", &scachain::Component::released)
      .def_property_readonly("properties", &property_table)
      .def_property_readonly("ports",
                             [](const scachain::Component& c) { return port_table(c.package()); })
      .def("initialize", &scachain::Component::initialize, Release())
      .def("configure",
           [](scachain::Component& c, const std::vector<std::pair<std::string, std::int16_t>>& v) {
             // The values arrive as int16, so pybind11 refuses one outside -32768..32767 before
             // this body runs.
             std::vector<profiles::PropertyValue> values;
             for (const auto& [id, value] : v) values.push_back({id, value});
             py::gil_scoped_release released;
             c.configure(values);
           })
      .def("query",
           [](scachain::Component& c, const std::vector<std::string>& ids) {
             // Declared outside the inner scope, so it is filled without the GIL and converted to
             // Python with it.
             CF::Properties props;
             {
               py::gil_scoped_release released;
               props = c.query(ids);
             }
             return scachain::properties_to_python(props);
           })
      .def("start", &scachain::Component::start, Release())
      .def("stop", &scachain::Component::stop, Release())
      .def(
          "release",
          [](scachain::Component& c, double limit_s) {
            // Python gives seconds: 2.5 becomes 2500 ms. The cast cuts off what is below a
            // millisecond, so 0.0005 becomes 0. The timeouts further down are converted in the
            // same way.
            return c.release(std::chrono::milliseconds(static_cast<long>(limit_s * 1000)));
          },
          py::arg("limit") = 5.0, Release())
      .def("output_lines", &scachain::Component::output_lines)
      .def("exit_status", &scachain::Component::exit_status, Release())
      .def("port", &component_port, Release());

  m.def("launch", &launch, py::arg("spd"), py::arg("program"), py::arg("naming"),
        py::arg("identifier"), py::arg("usage_name"), py::arg("debug_level") = 0, Release());

  py::class_<Connection>(m, "Connection")
      .def(py::init<const ObjectRef&, const ObjectRef&, std::string>(), Release())
      .def_property_readonly("id", &Connection::id)
      .def("disconnect", &Connection::disconnect, Release());

  py::class_<Source>(m, "Source")
      .def(py::init<py::list, std::optional<std::uint64_t>, py::object>(), py::arg("packets"),
           py::arg("repeat"), py::arg("iterator"))
      .def("port", &Source::port)
      .def(
          "start", [](Source& s) { s.get().start(); }, Release())
      .def(
          "stop", [](Source& s) { s.get().stop(); }, Release())
      .def(
          "wait",
          [](Source& s, std::optional<double> timeout) {
            // Without a timeout the optional stays empty; it must not become 0, which is a limit
            // of no time at all.
            std::optional<std::chrono::milliseconds> limit;
            if (timeout) limit = std::chrono::milliseconds(static_cast<long>(*timeout * 1000));
            return s.get().wait(limit);
          },
          py::arg("timeout") = py::none(), Release())
      .def_property_readonly("running", [](Source& s) { return s.get().running(); })
      .def_property_readonly("packets_sent", [](Source& s) { return s.get().packets_sent(); })
      .def_property_readonly("failure", [](Source& s) { return s.get().failure(); })
      .def_property_readonly("connections", [](Source& s) { return s.get().connection_count(); })
      .def("statistics",
           [](Source& s) { return scachain::properties_to_python(s.get().statistics_value()); });

  py::class_<scachain::SampleSink, std::shared_ptr<scachain::SampleSink>>(m, "Sink")
      .def(py::init([](unsigned capacity) {
             ensure_orb();
             return std::make_shared<scachain::SampleSink>(capacity);
           }),
           py::arg("capacity"))
      .def("port",
           [](scachain::SampleSink& s, const std::string& name) {
             if (name != scachain::SampleSink::kPortName)
               throw std::invalid_argument("a sink has the one port in, not " + name);
             return ObjectRef{s.reference()};
           })
      .def(
          "take",
          [](scachain::SampleSink& s, std::size_t count,
             std::optional<double> timeout) -> py::object {
            std::optional<std::chrono::milliseconds> limit;
            if (timeout) limit = std::chrono::milliseconds(static_cast<long>(*timeout * 1000));
            // Taken without the GIL, because take may wait, and made into arrays once the inner
            // scope has given it back.
            std::optional<std::vector<std::unique_ptr<scachain::SampleBlock>>> taken;
            {
              py::gil_scoped_release released;
              taken = s.take(count, limit);
            }
            // None says that take gave no result, which Python can tell apart from an empty list.
            if (!taken) return py::none();
            return to_arrays(std::move(*taken));
          },
          py::arg("count"), py::arg("timeout") = py::none())
      .def("take_all", [](scachain::SampleSink& s) { return to_arrays(s.take_all()); })
      .def_property_readonly("held", &scachain::SampleSink::held)
      .def_property_readonly("received", &scachain::SampleSink::received)
      .def_property_readonly("capacity", &scachain::SampleSink::capacity)
      .def("close", &scachain::SampleSink::close, Release());

  py::class_<scachain::LoadedWaveform, std::shared_ptr<scachain::LoadedWaveform>>(m, "Waveform")
      .def_property_readonly("name",
                             [](const scachain::LoadedWaveform& w) { return w.assembly().name; })
      .def_property_readonly("components", &scachain::LoadedWaveform::components)
      .def_property_readonly("original_names",
                             [](const scachain::LoadedWaveform& w) {
                               // The usage names in the assembly's order, with the prefix load()
                               // put on. components comes from a map and is sorted by name
                               // instead.
                               std::vector<std::string> names;
                               for (const auto& i : w.assembly().instances)
                                 names.push_back(i.usage_name);
                               return names;
                             })
      .def("start", &scachain::LoadedWaveform::start, Release())
      .def("stop", &scachain::LoadedWaveform::stop, Release())
      .def(
          "wait",
          [](scachain::LoadedWaveform& w, std::optional<double> timeout) {
            std::optional<std::chrono::milliseconds> limit;
            if (timeout) limit = std::chrono::milliseconds(static_cast<long>(*timeout * 1000));
            // An empty limit makes a deadline that does not come; 0 makes one look and returns.
            // False stands for a failed output as well as for time run out.
            return w.wait(limit);
          },
          py::arg("timeout") = py::none(), Release())
      .def_property_readonly("packets_printed", &scachain::LoadedWaveform::packets_printed)
      .def_property_readonly("samples_printed", &scachain::LoadedWaveform::samples_printed)
      .def_property_readonly("closed", &scachain::LoadedWaveform::closed)
      .def("close", &scachain::LoadedWaveform::close, Release());

  m.def("load", &load, py::arg("sad"), py::arg("naming"), py::arg("programs"),
        py::arg("output") = py::none(), py::arg("frames") = 0, py::arg("debug_level") = 0,
        py::arg("usage_prefix") = "", py::arg("settings") = std::vector<std::string>{}, Release());

  m.def(
      "find_waveform",
      [](const std::string& name, const std::vector<fs::path>& folders) {
        // The search is built anew for each call, so a changed search path variable counts from
        // the next call on.
        return profile_search(folders).find_waveform(name);
      },
      py::arg("name"), py::arg("folders"));
  m.def(
      "find_component",
      [](const std::string& name, const std::vector<fs::path>& folders) {
        // The name serves twice, as folder and as file: "shaper" is looked for as
        // shaper/profile/shaper.spd.xml in the search places.
        return profile_search(folders).find(fs::path(name) / "profile" / (name + ".spd.xml"));
      },
      py::arg("name"), py::arg("folders"));

  m.def("shape_reference", &shape_reference, py::arg("bits"), py::arg("max"), py::arg("min"),
        py::arg("sign"), py::arg("interpol_fac"),
        "The shaper's samples for bits, computed sample by sample from the definition.");
  m.def("waveform_points", &waveform_points, py::arg("samples"), py::arg("samples_per_bit"),
        py::arg("bits"), py::arg("max_points") = 4000);
  m.def("eye_traces", &eye_traces, py::arg("samples"), py::arg("samples_per_bit"),
        py::arg("max_points") = 128, py::arg("bits") = 2);
  m.def("power_spectrum", &power_spectrum, py::arg("samples"), py::arg("samples_per_bit"));
}
