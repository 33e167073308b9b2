/*
 * Checks JSON input against declared types and turns it into normalised values, collecting
 * failures as JSON entries instead of throwing. A Model looks up each declared field and passes
 * its value to the field's Type, which converts it by kind and recurses into elements or a nested
 * Model, then applies bounds and rules to the converted result. The caller's errors array is
 * shared by the whole recursion; a step tells whether its own subtree failed by comparing the
 * array's size before and after. The builder methods return changed copies, so an existing Type or
 * Model can serve as the base for several variants.
 */
#include "web/validation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvane::web {
namespace {

// Extends a copy, so siblings validated from the same loc each get their own path: ["body"] with
// key 2 gives ["body", 2].
Json at(const Json& loc, const Json& key) {
  Json out = loc;
  out.push_back(key);
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one character against a length bound.
std::size_t char_count(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Whole bounds print without a decimal point: 100.0 gives "100", while 0.5 goes through the JSON
// writer. The 1e15 limit also keeps the cast well inside int64_t.
std::string bound_text(double bound) {
  if (std::trunc(bound) == bound && std::fabs(bound) < 1e15) return std::to_string(static_cast<int64_t>(bound));
  return Json(bound).dump();
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Whole numbers as text: optional sign, then digits.
enum class IntParse { Ok, Invalid, TooBig };
// Writes out only on Ok. " +42 " gives 42, while "4.0" and "1 2" are Invalid because every
// character after the sign must be a digit.
IntParse parse_int(const std::string& raw, int64_t& out) {
  std::string s = trimmed(raw);
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Catches both the empty text (i and size 0) and a lone sign (both 1), which the digit loop
  // below would let through.
  if (i == s.size()) return IntParse::Invalid;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return IntParse::Invalid;
  // strtoll sets errno on overflow but doesn't reset it on success, so a stale ERANGE would
  // otherwise turn a good number into TooBig.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return IntParse::TooBig;
  out = v;
  return IntParse::Ok;
}

// Accepts whatever strtod reads, including "inf", "nan" and overflowing texts such as "1e999"; the
// caller must check that the result is finite. out may be overwritten even when this returns
// false.
bool parse_double(const std::string& raw, double& out) {
  std::string s = trimmed(raw);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "1.5x" stops at the x and is refused.
  return end == s.c_str() + s.size();
}

// Ignores case and surrounding whitespace, so " Yes " is true. Nothing returned means the word is
// unknown, which differs from a recognised false.
std::optional<bool> parse_bool(std::string s) {
  s = trimmed(s);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* t : {"1", "true", "t", "yes", "y", "on"})
    if (s == t) return true;
  for (const char* f : {"0", "false", "f", "no", "n", "off"})
    if (s == f) return false;
  return std::nullopt;
}

// How much of a refused input an error entry echoes: an answer never grows
// with the input beyond these bounds.
constexpr std::size_t kEchoTextBytes = 1024;
constexpr std::size_t kEchoEntries = 256;  // values over the whole echo
constexpr int kEchoDepth = 8;

// A text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cut_text(const std::string& text, std::size_t limit) {
  // Past this return the text is longer than limit, so reading text[end] below stays in range.
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // text[end] is now the first byte left out and starts a character. If a three-byte character
  // begins at 1023 and limit is 1024, end steps back to 1023 and the whole character is dropped.
  return text.substr(0, end);
}

// The input as echoed: texts cut short, containers below kEchoDepth left
// empty, and no more than `budget` values in all (later entries dropped).
Json bounded_echo(const Json& input, int depth, std::size_t& budget) {
  // Strings and other scalars return here without touching the budget; it is the loop below that
  // charges for each entry.
  if (input.is_string()) return cut_text(input.get_ref<const std::string&>(), kEchoTextBytes);
  if (!input.is_structured()) return input;
  Json out = input.is_array() ? Json::array() : Json::object();
  // The outermost value has depth 0, so containers nested eight levels down come out empty, which
  // also bounds the recursion.
  if (depth >= kEchoDepth) return out;
  for (auto it = input.begin(); it != input.end() && budget > 0; ++it) {
    // Charged before descending, and budget is a reference, so an entry's children draw on the
    // same total as its later siblings. With 256, a list of two 200-item lists echoes the first
    // whole (201 used), then the second with 54 items.
    --budget;
    Json item = bounded_echo(*it, depth + 1, budget);
    if (input.is_array())
      out.push_back(std::move(item));
    else
      out[cut_text(it.key(), kEchoTextBytes)] = std::move(item);
  }
  return out;
}

}  // namespace

// The budget starts afresh for each entry, so one large input doesn't shorten the echo in another
// error.
Json field_error(std::string type, Json loc, std::string msg, const Json& input) {
  Json e = Json::object();
  e["type"] = std::move(type);
  e["loc"] = std::move(loc);
  e["msg"] = std::move(msg);
  std::size_t budget = kEchoEntries;
  e["input"] = bounded_echo(input, 0, budget);
  return e;
}

Type Type::string() { return Type(Kind::String); }
Type Type::integer() { return Type(Kind::Integer); }
Type Type::number() { return Type(Kind::Number); }
Type Type::boolean() { return Type(Kind::Boolean); }
Type Type::datetime() { return Type(Kind::DateTime); }
Type Type::any() { return Type(Kind::Any); }

Type Type::list(Type item) {
  Type t(Kind::List);
  // The element type sits behind a shared pointer because a Type can't contain itself by value.
  // Copies made by the builder methods share it, which works since it is const.
  t._element = std::make_shared<const Type>(std::move(item));
  return t;
}

Type Type::dict(Type value) {
  Type t(Kind::Dict);
  t._element = std::make_shared<const Type>(std::move(value));
  return t;
}

Type Type::object(Model model) {
  Type t(Kind::Object);
  t._model = std::make_shared<const Model>(std::move(model));
  return t;
}

Type Type::nullable() const {
  Type t = *this;
  t._nullable = true;
  return t;
}
Type Type::min_length(std::size_t n) const {
  Type t = *this;
  t._min_length = n;
  return t;
}
Type Type::max_length(std::size_t n) const {
  Type t = *this;
  t._max_length = n;
  return t;
}
Type Type::ge(double bound) const {
  Type t = *this;
  t._ge = bound;
  return t;
}
Type Type::le(double bound) const {
  Type t = *this;
  t._le = bound;
  return t;
}
Type Type::gt(double bound) const {
  Type t = *this;
  t._gt = bound;
  return t;
}
Type Type::lt(double bound) const {
  Type t = *this;
  t._lt = bound;
  return t;
}
// Rules accumulate rather than replace one another, and run in the order they were added.
Type Type::rule(Rule check) const {
  Type t = *this;
  t._rules.push_back(std::move(check));
  return t;
}

Type Type::echo_as(std::function<std::string(const std::string&)> shown) const {
  Type t = *this;
  t._shown = std::move(shown);
  return t;
}

// Only a string input goes through the function given to echo_as; a refused number or container is
// passed on as it came.
Json Type::echoed(const Json& input) const {
  if (!_shown || !input.is_string()) return input;
  return _shown(input.get_ref<const std::string&>());
}

// Returns JSON null on failure, which is also a valid result for a nullable type, so callers must
// look at errors rather than at the value.
Json Type::validate(const Json& input, const Json& loc, Json& errors) const {
  // An accepted null skips the bounds and rules too, so a rule on a nullable type isn't called for
  // it.
  if (input.is_null() && _nullable) return nullptr;
  // errors may already hold entries from other fields, so success is judged by growth from this
  // count, not by emptiness.
  const std::size_t before = errors.size();
  auto fail = [&](const char* type, std::string msg) {
    errors.push_back(field_error(type, loc, std::move(msg), echoed(input)));
    return Json();
  };

  Json value;
  switch (_kind) {
    case Kind::Any:
      value = input;
      break;
    case Kind::String:
      if (!input.is_string()) return fail("string_type", "Input should be a valid string");
      value = input;
      break;
    case Kind::Integer: {
      if (input.is_number_integer()) {
        // The JSON library keeps non-negative parsed integers as unsigned; one above the int64_t
        // maximum would change value in the get below.
        if (input.is_number_unsigned() && input.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
          return fail("int_parsing_size", "Unable to parse input as an integer, exceeded maximum size");
        value = input.get<int64_t>();
      } else if (input.is_number_float()) {
        double d = input.get<double>();
        if (!std::isfinite(d)) return fail("finite_number", "Input should be a finite number");
        // A float is accepted when it is whole: 3.0 becomes 3, 3.5 is refused.
        if (std::trunc(d) != d)
          return fail("int_from_float", "Input should be a valid integer, got a number with a fractional part");
        // Stops just short of 2^63 (about 9.22e18), beyond which the cast to int64_t would be
        // undefined.
        if (std::fabs(d) >= 9.2e18)
          return fail("int_parsing_size", "Unable to parse input as an integer, exceeded maximum size");
        value = static_cast<int64_t>(d);
      } else if (input.is_string()) {
        int64_t v = 0;
        switch (parse_int(input.get<std::string>(), v)) {
          case IntParse::Invalid:
            return fail("int_parsing", "Input should be a valid integer, unable to parse string as an integer");
          case IntParse::TooBig:
            return fail("int_parsing_size", "Unable to parse input as an integer, exceeded maximum size");
          case IntParse::Ok:
            value = v;
        }
      } else {
        return fail("int_type", "Input should be a valid integer");
      }
      break;
    }
    case Kind::Number: {
      double d = 0;
      if (input.is_number()) {
        d = input.get<double>();
      } else if (input.is_string()) {
        if (!parse_double(input.get<std::string>(), d))
          return fail("float_parsing", "Input should be a valid number, unable to parse string as a number");
      } else {
        return fail("float_type", "Input should be a valid number");
      }
      // Needed for text input above all, since parse_double lets "nan" and infinities through.
      if (!std::isfinite(d)) return fail("finite_number", "Input should be a finite number");
      value = d;
      break;
    }
    case Kind::Boolean:
      if (input.is_boolean()) {
        // Only the integers 0 and 1 count; the float 1.0 falls through to bool_type.
        value = input;
      } else if (input.is_number_integer() && (input == 0 || input == 1)) {
        value = input == 1;
      } else if (input.is_string()) {
        auto b = parse_bool(input.get<std::string>());
        if (!b) return fail("bool_parsing", "Input should be a valid boolean, unable to interpret input");
        value = *b;
      } else {
        return fail("bool_type", "Input should be a valid boolean");
      }
      break;
    case Kind::DateTime: {
      if (!input.is_string()) return fail("datetime_type", "Input should be a valid datetime");
      auto parsed = DateTime::parse(input.get<std::string>());
      if (!parsed) return fail("datetime_parsing", "Input should be a valid datetime");
      // The value stays JSON text; reading the field as a DateTime parses it again through
      // from_json.
      value = parsed->iso_text();
      break;
    }
    case Kind::List: {
      if (!input.is_array()) return fail("list_type", "Input should be a valid list");
      value = Json::array();
      // The limit counts errors from the whole validation, not just this list, so a long list of
      // bad items stops early.
      for (std::size_t i = 0; i < input.size() && errors.size() < kMaxFieldErrors; ++i)
        value.push_back(_element->validate(input[i], at(loc, i), errors));
      break;
    }
    case Kind::Dict: {
      if (!input.is_object()) return fail("dict_type", "Input should be a valid dictionary");
      value = Json::object();
      for (const auto& [key, item] : input.items()) {
        if (errors.size() >= kMaxFieldErrors) break;
        // Only the path in the error uses the shortened key; the value keeps the full one.
        value[key] = _element->validate(item, at(loc, cut_text(key, kEchoTextBytes)), errors);
      }
      break;
    }
    case Kind::Object: {
      if (!input.is_object())
        return fail("model_attributes_type", "Input should be a valid dictionary or object to extract fields from");
      // Only the values are kept, defaults included; which nested fields the input carried is not
      // passed on.
      value = _model->validate(input, loc, errors).json();
      break;
    }
  }
  // With a failed element or field, the container's own bounds and rules are skipped, so rules
  // never see a partly converted value.
  if (errors.size() != before) return Json();
  return check_bounds(std::move(value), input, loc, errors);
}

// Tests the converted value but echoes the original input: the text "5" is compared as the number
// 5 and echoed as "5". It reports the first failure only, so a value adds at most one entry here.
Json Type::check_bounds(Json value, const Json& input, const Json& loc, Json& errors) const {
  auto fail = [&](const char* type, std::string msg) {
    errors.push_back(field_error(type, loc, std::move(msg), echoed(input)));
    return Json();
  };
  if (_kind == Kind::String || _kind == Kind::List) {
    const bool text = _kind == Kind::String;
    std::size_t n = text ? char_count(value.get<std::string>()) : value.size();
    if (_min_length && n < *_min_length) {
      if (text) return fail("string_too_short", "String should have at least " + plural(*_min_length, "character"));
      return fail("too_short", "List should have at least " + plural(*_min_length, "item") +
                                   " after validation, not " + std::to_string(n));
    }
    if (_max_length && n > *_max_length) {
      if (text) return fail("string_too_long", "String should have at most " + plural(*_max_length, "character"));
      return fail("too_long", "List should have at most " + plural(*_max_length, "item") + " after validation, not " +
                                  std::to_string(n));
    }
  }
  if (_kind == Kind::Integer || _kind == Kind::Number) {
    double d = value.get<double>();
    if (_gt && !(d > *_gt)) return fail("greater_than", "Input should be greater than " + bound_text(*_gt));
    if (_ge && !(d >= *_ge))
      return fail("greater_than_equal", "Input should be greater than or equal to " + bound_text(*_ge));
    if (_lt && !(d < *_lt)) return fail("less_than", "Input should be less than " + bound_text(*_lt));
    if (_le && !(d <= *_le)) return fail("less_than_equal", "Input should be less than or equal to " + bound_text(*_le));
  }
  // Reached only after the length and range checks pass, so a rule can rely on them, for instance
  // on a list having its minimum number of items.
  for (const auto& check : _rules)
    if (auto problem = check(value)) return fail("value_error", "Value error, " + *problem);
  return value;
}

bool Values::is_set(std::string_view field) const {
  return std::find(_present.begin(), _present.end(), field) != _present.end();
}

// Walks the values rather than the present list, so the result keeps the model's field order and
// leaves out filled-in defaults.
Json Values::set_fields() const {
  Json out = Json::object();
  for (const auto& [key, value] : _values.items())
    if (is_set(key)) out[key] = value;
  return out;
}

Model Model::field(std::string name, Type type) const {
  Model m = *this;
  m._fields.push_back({std::move(name), std::move(type), std::nullopt});
  return m;
}

// A default of nullptr is stored as a JSON null inside the optional, which still marks the field
// as optional, unlike the empty optional of the other overload.
Model Model::field(std::string name, Type type, Json default_value) const {
  Model m = *this;
  m._fields.push_back({std::move(name), std::move(type), std::move(default_value)});
  return m;
}

// The pointer refers into this model's own field list, so it must not outlive the model.
const Model::Field* Model::find(std::string_view name) const {
  for (const auto& f : _fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Driven by the declared fields: keys the model doesn't know are neither reported nor copied.
// Every field is visited even after failures, so one pass can report several.
Values Model::validate(const Json& input, const Json& loc, Json& errors, bool parameters) const {
  Json values = Json::object();
  std::vector<std::string> present;
  for (const auto& f : _fields) {
    auto it = input.find(f.name);
    if (it == input.end()) {
      // The default is used as given, without going through the field's type, so it must already
      // be in normalised form.
      if (f.default_value) {
        values[f.name] = *f.default_value;
      } else {
        errors.push_back(field_error("missing", at(loc, f.name), "Field required", parameters ? Json() : input));
      }
      continue;
    }
    // Recorded before validation, so a field sent as null counts as present.
    present.push_back(f.name);
    values[f.name] = f.type.validate(*it, at(loc, f.name), errors);
  }
  return Values(std::move(values), std::move(present));
}

}  // namespace korvane::web
