/*
 * Wraps CLI11 so that a tool declares each option once and gets parsing, refusals and help text
 * from that declaration. The declaring methods register the option with app_ and add a row to
 * rows_, which help() lays out in two columns. The typed forms go through option(), whose callback
 * writes to the caller's variable during parse(). Those variables are held by reference, so they
 * must outlive the parse. parse() rewords CLI11's errors as std::invalid_argument and sorts what
 * CLI11 left over into operands and unknown options.
 */
#include "support/option_table.h"

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string_view>

namespace support {

namespace {

// Help rows: the names padded to this column, the help wrapped at kWidth.
constexpr std::size_t kHelpColumn = 30;
constexpr std::size_t kWidth = 92;

// text wrapped into lines of at most width - indent characters, each after
// indent spaces except the first.
std::string wrapped(const std::string& text, std::size_t indent) {
  std::string out;
  // The count includes the indent, because the caller has already filled that column on the first
  // line.
  std::size_t line_length = indent;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word: at length 85 a word of 6 ends at 92 and fits, while one
    // of 7 moves to the next line. A word too long for any line is not split.
    if (line_length > indent && line_length + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      line_length = indent;
    } else if (line_length > indent) {
      out += ' ';
      ++line_length;
    }
    out += word;
    line_length += word.size();
    start = end + 1;
  }
  return out;
}

// CLI11 names an option's missing value "--opt: 1 required N missing".
std::string option_named_in(const std::string& message) {
  const auto colon = message.find(':');
  return colon == std::string::npos ? message : message.substr(0, colon);
}

}  // namespace

// The initializer of app_ reads program_, so program_ must stay declared before app_ in the class.
OptionTable::OptionTable(std::string program, std::string usage, std::string description)
    : program_(std::move(program)),
      usage_(std::move(usage)),
      description_(std::move(description)),
      app_(std::make_unique<CLI::App>("", program_)) {
  // Called without a name, this removes CLI11's built-in help option, which would clash with the
  // plain flag declared below and end the parse with an exception.
  app_->set_help_flag();  // rendered here, from rows_
  // Unknown options then end up in remaining(), where parse() refuses them in its own wording.
  app_->allow_extras(true);
  app_->add_option("operands", operands_)->expected(0, -1);
  app_->add_flag("-h,--help", help_);
  app_->add_flag("--version", version_);
  flags_ = {"--help", "--version"};
}

// Defined here because the header only forward-declares CLI::App, and unique_ptr needs the
// complete type to delete it.
OptionTable::~OptionTable() = default;

OptionTable& OptionTable::option(const std::string& name, const std::string& value_name,
                                 const std::string& help,
                                 std::function<void(const std::string&)> take,
                                 const OptionFacts& facts) {
  CLI::Option* declared = app_->add_option(
      name,
      [take](const CLI::results_t& values) {
        // What take throws is a std::invalid_argument, not a CLI11 error, so it passes through the
        // handlers in parse() unchanged.
        for (const auto& value : values) take(value);
        return true;
      },
      help);
  declared->type_name(value_name)->expected(1)->allow_extra_args(false);
  declared->multi_option_policy(facts.repeated ? CLI::MultiOptionPolicy::TakeAll
                                               : CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> said;
  if (!facts.range.empty()) said.push_back(facts.range);
  if (!facts.shown_default.empty()) said.push_back("default " + facts.shown_default);
  if (facts.repeated) said.push_back("may be repeated");
  std::string text = help;
  // Help "frames to send" with range "N from 1 to 9" and default "5" becomes "frames to send; N
  // from 1 to 9, default 5".
  for (std::size_t i = 0; i < said.size(); ++i) text += (i == 0 ? "; " : ", ") + said[i];
  rows_.push_back({name + " " + value_name, text});
  return *this;
}

OptionTable& OptionTable::real(const std::string& name, double& target,
                               const std::string& value_name, const RealRange& range,
                               const std::string& help, bool default_shown) {
  char shown[32];
  // The default shown is the value target holds now, so the caller must set it before declaring
  // the option.
  std::snprintf(shown, sizeof shown, "%g", target);
  return option(
      name, value_name, help,
      [&target, name, range](const std::string& text) {
        target = option_real(name, text, range);
      },
      {value_name + ": " + real_range_text(range), default_shown ? shown : "", false});
}

OptionTable& OptionTable::real(const std::string& name, std::optional<double>& target,
                               const std::string& value_name, const RealRange& range,
                               const std::string& help) {
  return option(
      name, value_name, help,
      [&target, name, range](const std::string& text) { target = option_real(name, text, range); },
      {value_name + ": " + real_range_text(range), "", false});
}

OptionTable& OptionTable::flag(const std::string& name, bool& target, const std::string& help) {
  app_->add_flag(name, target, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string names = name;
  // "-v,--verbose" becomes "-v, --verbose" for the help row, and the part after the last space,
  // "--verbose", goes to flags_. Without a comma rfind() gives npos, npos + 1 is 0, and the whole
  // name is used. The long name must therefore come last.
  if (const auto comma = names.find(','); comma != std::string::npos)
    names = names.substr(0, comma) + ", " + names.substr(comma + 1);
  flags_.push_back(names.substr(names.rfind(' ') + 1));
  rows_.push_back({names, help});
  return *this;
}

OptionTable& OptionTable::value_optional(const std::string& name) {
  // The option must have been declared already: get_option() throws for a name it does not know.
  app_->get_option(name)->expected(0, 1);
  return *this;
}

OptionTable& OptionTable::footer(std::string text) {
  footer_ = std::move(text);
  return *this;
}

void OptionTable::parse(int argc, char* argv[]) {
  // CLI11 would read "--flag=false" as off; a flag here is on when given.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After "--" everything is an operand, even text that looks like a flag with a value.
    if (arg == "--") break;
    for (const std::string& flag : flags_)
      if (arg.starts_with(flag + "="))
        throw std::invalid_argument(flag + " takes no value (see --help)");
  }
  try {
    app_->parse(argc, argv);
  } catch (const CLI::ArgumentMismatch& error) {
    throw std::invalid_argument(option_named_in(error.what()) + " needs a value");
  } catch (const CLI::ParseError& error) {
    throw std::invalid_argument(std::string(error.what()) + " (see --help)");
  }
  for (const std::string& extra : app_->remaining()) {
    if (extra == "--") continue;
    // A lone "-" passes this test and is kept as an operand.
    if (extra.size() > 1 && extra[0] == '-')
      throw std::invalid_argument("unknown option " + extra + " (see --help)");
    operands_.push_back(extra);
  }
}

std::string OptionTable::help() const {
  std::string text = "Usage: " + program_ + " " + usage_ + "\n";
  if (!description_.empty()) text += "\n" + description_ + "\n";
  text += "\nOptions:\n";
  std::vector<Row> rows = rows_;
  rows.push_back({"-h, --help", "print this text and exit"});
  rows.push_back({"--version", "print the version and the omniORB version and exit"});
  for (const Row& row : rows) {
    std::string line = "  " + row.names;
    // At least two spaces must separate the columns. With the two leading spaces, names of up to
    // 26 characters share the line with their help; from 27 on, the help starts on the next line.
    if (line.size() + 2 > kHelpColumn)
      line += "\n" + std::string(kHelpColumn, ' ');
    else
      line += std::string(kHelpColumn - line.size(), ' ');
    text += line + wrapped(row.help, kHelpColumn) + "\n";
  }
  if (!footer_.empty()) text += "\n" + footer_;
  return text;
}

}  // namespace support
