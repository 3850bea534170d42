#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/numbers.h"

namespace CLI {
class App;
}

namespace support {

// What the help says of an option after its own text.
struct OptionFacts {
  std::string range;          // "N from 1 to 9"
  std::string shown_default;  // "10000"
  bool repeated = false;      // each occurrence taken, in order
};

// A tool's command line, each option declared once with its value name, its
// default, its range and its help; --help is rendered from the declarations
// and the parse from the same table, so the two cannot drift apart.
//
// Both "--opt value" and "--opt=value" are read; -h and --help, --version are
// declared by every table. Every refusal is one line thrown as
// std::invalid_argument, in one wording across the tools:
//   "unknown option -x (see --help)"
//   "--opt needs a value"
//   "--opt TEXT: expected ..."
//   "--flag takes no value"
// Operands (the arguments that are not options) are collected in order; the
// tool says how many it takes.
class OptionTable {
 public:
  // usage: what follows "Usage: PROGRAM " on the first help line.
  OptionTable(std::string program, std::string usage, std::string description);
  ~OptionTable();
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  // --name VALUE_NAME, read by take (which throws std::invalid_argument with
  // the line to print). A later occurrence replaces an earlier one unless the
  // option is repeated, when take sees each in order.
  OptionTable& option(const std::string& name, const std::string& value_name,
                      const std::string& help, std::function<void(const std::string&)> take,
                      const OptionFacts& facts = OptionFacts());

  // A whole number in lowest..highest.
  template <class Number>
  OptionTable& number(const std::string& name, Number& target, const std::string& value_name,
                      Number lowest, Number highest, const std::string& help,
                      bool default_shown = true) {
    return option(
        name, value_name, help,
        [&target, name, lowest, highest](const std::string& text) {
          target = option_number<Number>(name, text, lowest, highest);
        },
        {value_name + " from " + std::to_string(lowest) + " to " + std::to_string(highest),
         default_shown ? std::to_string(target) : "", false});
  }

  // A finite number above lowest (or from it, when lowest_included) up to highest.
  OptionTable& real(const std::string& name, double& target, const std::string& value_name,
                    const RealRange& range, const std::string& help, bool default_shown = true);
  OptionTable& real(const std::string& name, std::optional<double>& target,
                    const std::string& value_name, const RealRange& range,
                    const std::string& help);

  // Text taken as it stands, into a string, a path or an optional of either.
  template <class Target>
  OptionTable& text(const std::string& name, Target& target, const std::string& value_name,
                    const std::string& help, const std::string& shown_default = "") {
    return option(
        name, value_name, help, [&target](const std::string& value) { target = value; },
        {"", shown_default, false});
  }
  // An option that may be repeated, each value appended.
  template <class Item>
  OptionTable& texts(const std::string& name, std::vector<Item>& target,
                     const std::string& value_name, const std::string& help) {
    return option(
        name, value_name, help, [&target](const std::string& value) { target.emplace_back(value); },
        {"", "", true});
  }

  // An option without a value, off unless given.
  OptionTable& flag(const std::string& name, bool& target, const std::string& help);

  // The declared option may also stand without a value (then take sees "");
  // when it has one, it is the next argument unless that is an option.
  OptionTable& value_optional(const std::string& name);

  // Text after the option table in --help (files, environment, exit status).
  OptionTable& footer(std::string text);

  // Reads argv; the operands land in operands(). Throws std::invalid_argument.
  void parse(int argc, char* argv[]);

  const std::vector<std::string>& operands() const { return operands_; }
  bool help_asked() const { return help_; }
  bool version_asked() const { return version_; }

  // The --help text, from the declarations.
  std::string help() const;

 private:
  struct Row {
    std::string names;  // "--frames N", "-h, --help"
    std::string help;
  };

  std::string program_;
  std::string usage_;
  std::string description_;
  std::string footer_;
  std::vector<Row> rows_;
  std::vector<std::string> flags_;  // long names of the options without a value
  std::vector<std::string> operands_;
  bool help_ = false;
  bool version_ = false;
  std::unique_ptr<CLI::App> app_;
};

}  // namespace support
