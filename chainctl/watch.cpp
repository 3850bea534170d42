/*
 * Repeatedly reads the port statistics of the named components and writes them to standard output
 * as a redrawn screen, a plain line or a JSON line. On each refresh, sample appends its entries to
 * one vector of PortTraffic, and one of three formatters turns that vector into text. A component
 * that cannot be read still yields an entry: its packets cell is empty and its failures cell holds
 * the reason. The formatters look only at packets to tell the two kinds of entry apart.
 */
#include "chainctl/watch.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include "chainctl/any_value.h"
#include "chainctl/component_view.h"
#include "chainctl/show_output.h"
#include "framework/corba_error.h"
#include "framework/port_statistics.h"
#include "support/clock_text.h"
#include "support/escape.h"

namespace chainctl {

namespace {

namespace stats = sca::port_statistics;

// One port at one refresh.
struct PortTraffic {
  std::string where;  // NAME.PORT
  std::string packets_per_second, elements_per_second, packets;
  std::string queue;              // "depth/capacity", provides ports only
  std::string failures;           // failed deliveries over all connections, uses ports only
  Json numbers = Json::object();  // the same counts as numbers, for --json
};

// Gives nothing when the member is absent or not a number, so that callers can tell this from a
// real zero.
std::optional<double> count_of(const CF::Properties& value, const char* id) {
  const CORBA::Any* found = member(value, id);
  double number = 0;
  if (found == nullptr || !value_number(*found, number)) return std::nullopt;
  return number;
}

// A count that cannot be had becomes "-", never an empty string, because an empty packets cell
// marks an unreadable component. Six significant digits are kept: 1234567 prints as 1.23457e+06.
std::string counted(const CF::Properties& value, const char* id) {
  const std::optional<double> number = count_of(value, id);
  if (!number) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", *number);
  return text;
}

// The port's counts by the last part of their statistics ids, as show --json
// names them; a count the port does not give is null.
Json count_numbers(const CF::Properties& value, bool provides) {
  Json numbers = Json::object();
  std::vector<const char*> ids = {stats::kPacketsPerSecond, stats::kElementsPerSecond,
                                  stats::kPackets};
  // Other ports get no queue keys at all, rather than null ones.
  if (provides) ids.insert(ids.end(), {stats::kQueueDepth, stats::kQueueCapacity});
  for (const char* id : ids) {
    const std::optional<double> number = count_of(value, id);
    const std::string key = id;
    // Keeps what follows the last colon: "a:b" gives "b". Without a colon, npos + 1 wraps to 0 and
    // the whole id is the key.
    numbers[key.substr(key.rfind(':') + 1)] = number ? Json(*number) : Json(nullptr);
  }
  return numbers;
}

// An empty string means the port has no connections property; "0" means it has one but no failures
// were counted. Connections that report 2, nothing and 3 give "5". The sum is written as a whole
// number, which sample reads back with stoull.
std::string failures(const ComponentView& view, const PortView& port) {
  if (!port.connections) return "";
  const CORBA::AnySeq* list = sequence_of(view.properties[*port.connections].value);
  double total = 0;
  for (CORBA::ULong i = 0; list != nullptr && i < list->length(); ++i) {
    const CF::Properties* connection = struct_of((*list)[i]);
    const CORBA::Any* failed = connection ? member(*connection, stats::kFailed) : nullptr;
    double count = 0;
    if (failed != nullptr && value_number(*failed, count)) total += count;
  }
  return std::to_string(static_cast<unsigned long long>(total));
}

// Every port of one component, or one entry saying why it cannot be read.
void sample(const Session& session, const std::string& name, std::vector<PortTraffic>& out) {
  try {
    CF::Resource_var resource = session.resolve(name);
    const ComponentView view = read_component(resource, name, session.profiles());
    for (const PortView& port : view.ports) {
      const CF::Properties* value = struct_of(view.properties[port.statistics].value);
      // A port whose statistics are not a struct is left out of this refresh without an entry.
      if (value == nullptr) continue;
      PortTraffic t{support::escape_controls(name + "." + port.name),
                    counted(*value, stats::kPacketsPerSecond),
                    counted(*value, stats::kElementsPerSecond),
                    counted(*value, stats::kPackets),
                    "",
                    failures(view, port),
                    Json::object()};
      // Whether a queue depth is reported, not the port's direction, decides both the queue cell
      // and the queue keys in the JSON.
      const bool queued = member(*value, stats::kQueueDepth) != nullptr;
      if (queued)
        t.queue =
            counted(*value, stats::kQueueDepth) + "/" + counted(*value, stats::kQueueCapacity);
      t.numbers = count_numbers(*value, queued);
      // At this point failures is empty or all digits; reasons in words are put there only by the
      // catch blocks below.
      if (!t.failures.empty()) t.numbers["failures"] = std::stoull(t.failures);
      out.push_back(std::move(t));
    }
  } catch (const Failure& error) {
    out.push_back({support::escape_controls(name), "", "", "", "",
                   support::escape_controls(error.what()), Json::object()});
  } catch (const CORBA::Exception& error) {
    out.push_back({support::escape_controls(name), "", "", "", "",
                   "does not answer: " + sca::describe(error), Json::object()});
  }
}

std::string screen(const std::vector<PortTraffic>& ports, const Options& options) {
  std::vector<std::vector<std::string>> rows = {
      {"PORT", "PACKETS/S", "ELEMENTS/S", "QUEUE", "FAILURES", "PACKETS"}};
  for (const auto& t : ports) {
    if (t.packets.empty()) {  // the component could not be read
      // The row stops after two cells, so the reason stands in the PACKETS/S column.
      rows.push_back({t.where, t.failures});
      continue;
    }
    rows.push_back({t.where, t.packets_per_second, t.elements_per_second,
                    t.queue.empty() ? "-" : t.queue, t.failures.empty() ? "-" : t.failures,
                    t.packets});
  }
  char header[96];
  std::snprintf(header, sizeof header, "chainctl watch: every %g s, %s (Ctrl-C ends)\n\n",
                options.interval_seconds, support::local_clock_time().c_str());
  // The escape sequences move the cursor to the top left and clear the screen, so each refresh
  // replaces the one before.
  return "\x1b[H\x1b[2J" + std::string(header) + columns(rows);
}

std::string one_line(const std::vector<PortTraffic>& ports) {
  std::string line = support::local_clock_time();
  for (const auto& t : ports) {
    line += "  " + t.where + " ";
    if (t.packets.empty()) {
      line += t.failures;
      continue;
    }
    line += t.packets_per_second + " packets/s " + t.elements_per_second + " elements/s";
    if (!t.queue.empty()) line += " queue " + t.queue;
    if (!t.failures.empty()) line += " failures " + t.failures;
  }
  return line + "\n";
}

// One JSON object a line: the time, and every port with its counts, or the
// component's name with why it could not be read.
std::string json_line(const std::vector<PortTraffic>& ports) {
  Json line = {{"time", support::local_clock_time()}, {"ports", Json::array()}};
  for (const auto& t : ports) {
    Json port = {{"port", t.where}};
    if (t.packets.empty())
      port["error"] = t.failures;
    else
      port.update(t.numbers);
    line["ports"].push_back(std::move(port));
  }
  return line.dump() + "\n";
}

}  // namespace

void watch(const Session& session, const Options& options) {
  if (options.operands.empty()) throw Failure("usage: chainctl watch NAME...");
  // Resolves every name once outside sample, which would catch the error and show it as an entry
  // on each refresh. Here the exception leaves watch before anything is printed.
  for (const auto& name : options.operands) CF::Resource_var check = session.resolve(name);
  const bool terminal = isatty(1) != 0;
  const auto interval = std::chrono::duration<double>(options.interval_seconds);
  // A count of 0 means no limit. The sleep precedes every refresh but the first, so a count of 3
  // sleeps twice and returns right after the third output. The time spent reading the components
  // adds to the interval.
  for (std::uint64_t refresh = 0; options.count == 0 || refresh < options.count; ++refresh) {
    if (refresh != 0) std::this_thread::sleep_for(interval);
    std::vector<PortTraffic> ports;
    for (const auto& name : options.operands) sample(session, name, ports);
    const std::string text = options.json ? json_line(ports)
                             : terminal   ? screen(ports, options)
                                          : one_line(ports);
    std::fputs(text.c_str(), stdout);
    // Output to a pipe or file is block buffered; without the flush a reader would get the
    // refreshes late and in lumps.
    std::fflush(stdout);
  }
}

}  // namespace chainctl
