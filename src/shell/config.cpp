/*
 * Parses the configuration text in two passes. The library's SAX parser drives TreeBuilder, which
 * builds a Node tree in which each value, key and closing bracket carries the offset the reader
 * had reached; that offset is tracked through the furthest pointer that CountingIterator advances.
 * Syntax faults and trailing text are reported from those offsets. read_record and the read_*
 * helpers then walk the tree into an AppConfig, and each fault becomes a DecodeError whose
 * position locate turns into a line and column. app_config runs this once on the built-in text.
 */
#include "shell/config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iterator>
#include <memory>
#include <set>

#include "platform/text.h"
#include "shell/fatal.h"

namespace shell {
namespace {

// A JSON value with the reader's position after it, so that errors found
// while decoding can name a line and column.
struct Node {
  // kind selects which field below holds the value; number is also filled for both integer kinds,
  // so read_number can return any numeric kind as a double.
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;
  // An array's elements, or an object's values. An object's keys stand
  // beside them, one for each value, with the position after each: a vector
  // of pairs holding Node would need Node complete, which it is not here.
  std::vector<Node> items;
  std::vector<std::string> keys;
  std::vector<size_t> key_positions;
  // Offset after the value (after the closing bracket for containers), used only to place error
  // messages and the trailing-text check.
  size_t position = 0;
};

// Input iterator over the text that records how far the parser has read.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Shared by both iterators and the builder, so the furthest offset read survives the copies the
  // library makes, such as the one made by postfix increment.
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    // Only moves forward: a stale copy that is incremented again cannot pull the mark back.
    if (p > *furthest) *furthest = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Compares positions only, so first and last are told apart by p alone.
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// The characters a JSON number can contain, used to tell whether the reader stopped inside a
// number or one character past it.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// stack holds the open containers, innermost last. The pointers stay valid because a parent's
// items vector only grows after the open child on top of it has been closed.
struct TreeBuilder : nlohmann::json_sax<nlohmann::json> {
  const char* begin;
  const char** furthest;
  Node root;
  std::vector<Node*> stack;
  bool have_root = false;
  std::string syntax_error;
  size_t syntax_error_position = 0;

  size_t pos() const { return static_cast<size_t>(*furthest - begin); }

  // The first value becomes the root; an array gets a new element; in an object, key() has already
  // appended the empty slot, so the last item is used.
  Node* next_slot() {
    if (stack.empty()) {
      have_root = true;
      return &root;
    }
    Node* parent = stack.back();
    // An object's value has its slot from key().
    if (parent->kind == Node::Kind::Array) parent->items.emplace_back();
    return &parent->items.back();
  }

  bool scalar(Node n) {
    Node* slot = next_slot();
    n.position = pos();
    // A number is only known to end at the character after it, which the
    // reader has already taken; point at the number itself.
    bool number = n.kind == Node::Kind::Integer || n.kind == Node::Kind::Unsigned || n.kind == Node::Kind::Float;
    // For "[12]", the reader has taken the "]" by the time it reports 12; that character is not a
    // number character, so the position steps back one.
    if (number && n.position > 0 && !is_number_char(begin[n.position - 1])) --n.position;
    *slot = std::move(n);
    return true;
  }

  bool null() override { return scalar(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = v;
    return scalar(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Integer;
    n.integer = v;
    n.number = static_cast<double>(v);
    return scalar(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.unsigned_integer = v;
    n.number = static_cast<double>(v);
    return scalar(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.number = v;
    return scalar(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(v);
    return scalar(std::move(n));
  }
  // Returning false would end the parse; JSON text input produces no binary values.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node* slot = next_slot();
    slot->kind = Node::Kind::Object;
    stack.push_back(slot);
    return true;
  }
  // Keeps keys, items and key_positions the same length, which read_record relies on when it
  // indexes all three by m.
  bool key(string_t& k) override {
    Node* obj = stack.back();
    obj->keys.push_back(std::move(k));
    obj->items.emplace_back();
    obj->key_positions.push_back(pos());
    return true;
  }
  bool end_object() override {
    // For the root object, this is where the trailing-text scan starts.
    stack.back()->position = pos();
    stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Node* slot = next_slot();
    slot->kind = Node::Kind::Array;
    stack.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack.back()->position = pos();
    stack.pop_back();
    return true;
  }
  // Returning false makes sax_parse return false. The position is corrected by one in
  // parse_app_config.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library's text starts with its own tag and position; keep the
    // description and put our position after it, like every other error.
    std::string what = ex.what();
    auto colon = what.find(": ");
    syntax_error = colon == std::string::npos ? what : what.substr(colon + 2);
    syntax_error_position = position;
    return false;
  }
};

// position is a byte offset into the text; locate adds the line and column.
struct DecodeError {
  std::string message;
  size_t position;
};

// Wording of a value in type errors, for example "invalid type: string \"x\", expected f64".
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Node::Kind::Integer: return "integer `" + std::to_string(n.integer) + "`";
    case Node::Kind::Unsigned: return "integer `" + std::to_string(n.unsigned_integer) + "`";
    case Node::Kind::Float: return "floating point `" + nlohmann::json(n.number).dump() + "`";
    case Node::Kind::String: return "string " + platform::json_string(n.text);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

DecodeError invalid_type(const Node& n, const std::string& expected) {
  return {"invalid type: " + describe(n) + ", expected " + expected, n.position};
}

using Decoded = std::optional<DecodeError>;

Decoded read_string(const Node& n, std::string& out) {
  if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
  out = n.text;
  return std::nullopt;
}

// Any numeric kind is accepted; an integer 16 becomes 16.0.
Decoded read_number(const Node& n, double& out) {
  switch (n.kind) {
    case Node::Kind::Integer:
    case Node::Kind::Unsigned:
    case Node::Kind::Float: out = n.number; return std::nullopt;
    default: return invalid_type(n, "f64");
  }
}

// A non-string element stops the loop with out partly filled.
Decoded read_string_list(const Node& n, std::vector<std::string>& out) {
  if (n.kind != Node::Kind::Array) return invalid_type(n, "a sequence");
  out.clear();
  for (const Node& item : n.items) {
    std::string s;
    if (auto e = read_string(item, s)) return e;
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

// The declared fields of a record, read from its object or array form.
struct Field {
  const char* name;
  // When true, a key missing from the object form is an error; the array form checks counts
  // instead.
  bool required;
  std::function<Decoded(const Node&)> read;
};

// Array form: between min_items and fields.size() elements, in declared order. For AppConfig, 3
// elements leave extraModels unset; 5 give "invalid length 5, expected struct AppConfig with 4
// elements". Object form: keys are matched by name.
Decoded read_record(const Node& n, const char* record, const std::vector<Field>& fields, size_t min_items) {
  const std::string struct_name = std::string("struct ") + record;
  if (n.kind == Node::Kind::Array) {
    if (n.items.size() < min_items || n.items.size() > fields.size()) {
      return DecodeError{"invalid length " + std::to_string(n.items.size()) + ", expected " + struct_name +
                             " with " + std::to_string(fields.size()) + " elements",
                         n.position};
    }
    for (size_t i = 0; i < n.items.size(); ++i) {
      if (auto e = fields[i].read(n.items[i])) return e;
    }
    return std::nullopt;
  }
  if (n.kind != Node::Kind::Object) return invalid_type(n, struct_name);
  std::set<std::string> seen;
  for (size_t m = 0; m < n.keys.size(); ++m) {
    const std::string& key = n.keys[m];
    const Node& value = n.items[m];
    const Field* field = nullptr;
    for (const Field& f : fields) {
      // No break: names are distinct, so at most one field matches.
      if (key == f.name) field = &f;
    }
    if (!field) continue;  // unknown keys are skipped with whatever value they hold
    // Only known keys are checked for duplicates, and the error points at the repeated key.
    if (!seen.insert(key).second) return DecodeError{"duplicate field `" + key + "`", n.key_positions[m]};
    if (auto e = field->read(value)) return e;
  }
  for (const Field& f : fields) {
    // Reported at the object's own position, after its closing brace.
    if (f.required && !seen.count(f.name)) return DecodeError{std::string("missing field `") + f.name + "`", n.position};
  }
  return std::nullopt;
}

Decoded read_tier(const Node& n, Tier& tier) {
  std::vector<Field> fields = {
      {"maxRamGb", true, [&](const Node& v) { return read_number(v, tier.maxRamGb); }},
      {"model", true, [&](const Node& v) { return read_string(v, tier.model); }},
  };
  // Both fields are required in the array form as well.
  return read_record(n, "Tier", fields, 2);
}

Decoded read_tier_list(const Node& n, std::vector<Tier>& out) {
  if (n.kind != Node::Kind::Array) return invalid_type(n, "a sequence");
  out.clear();
  for (const Node& item : n.items) {
    Tier t;
    if (auto e = read_tier(item, t)) return e;
    out.push_back(std::move(t));
  }
  return std::nullopt;
}

// `message` followed by the line and column of `position` in `text`.
std::string locate(std::string_view text, size_t position, const std::string& message) {
  if (position > text.size()) position = text.size();
  size_t line = 1, column = 0;
  for (size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

platform::Result<AppConfig> parse_app_config(std::string_view text) {
  // Starts at the text's first byte, so a text that is never read yields offset 0.
  const char* furthest = text.data();
  TreeBuilder builder;
  builder.begin = text.data();
  builder.furthest = &furthest;
  CountingIterator first{text.data(), &furthest};
  CountingIterator last{text.data() + text.size(), &furthest};
  // Not strict: the library would describe trailing text as a syntax error;
  // it is checked below instead.
  bool parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, false);
  if (!parsed || !builder.have_root || !builder.stack.empty()) {
    // With no library message, the fault is placed at the end of the text.
    size_t position = builder.syntax_error.empty() ? text.size() : builder.syntax_error_position;
    std::string message = builder.syntax_error.empty() ? "EOF while parsing a value" : builder.syntax_error;
    // The library's position is one past the character it stopped at.
    return platform::error(locate(text, position > 0 ? position - 1 : 0, message));
  }
  // The scan skips JSON whitespace after the root value.
  size_t rest = builder.root.position;
  while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t' || text[rest] == '\n' || text[rest] == '\r'))
    ++rest;
  if (rest < text.size()) return platform::error(locate(text, rest + 1, "trailing characters"));

  AppConfig config;
  std::vector<Field> fields = {
      {"productName", true, [&](const Node& v) { return read_string(v, config.productName); }},
      {"dataDirName", true, [&](const Node& v) { return read_string(v, config.dataDirName); }},
      {"ollamaTiers", true, [&](const Node& v) { return read_tier_list(v, config.ollamaTiers); }},
      {"extraModels", false, [&](const Node& v) { return read_string_list(v, config.extraModels); }},
  };
  // Three elements at least in the array form, because extraModels is optional.
  if (auto e = read_record(builder.root, "AppConfig", fields, 3)) return platform::error(locate(text, e->position, e->message));
  return config;
}

const AppConfig& app_config() {
  // A function-local static is initialised once even under concurrent first calls, so the text is
  // parsed a single time.
  static const AppConfig config = [] {
    auto parsed = parse_app_config(builtin_app_config_text());
    // fatal does not return, so value() is reached only on success.
    if (!parsed) fatal("appconfig.json invalido: " + parsed.error());
    return std::move(parsed.value());
  }();
  return config;
}

}  // namespace shell
