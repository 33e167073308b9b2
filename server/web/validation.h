#pragma once
// Declarative validation of request bodies and of path and query parameters.
// A Model lists its fields with a Type each; validating an input gives the
// typed values (defaults filled in) or field errors of the form
//   {"type": ..., "loc": ["body", "name"], "msg": ..., "input": ...}
// which the layer answers with 422 {"detail": [...]}.
//
//   const Model kCameraCreate = Model()
//       .field("name", Type::string().min_length(1).max_length(100))
//       .field("location", Type::string().nullable(), nullptr)   // optional
//       .field("monitoring_line", Type::list(Type::dict(Type::number())).min_length(2).rule(validate_line));
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/date_time.h"

namespace korvane::web {

using Json = nlohmann::ordered_json;

class Model;

class Type {
 public:
  enum class Kind { String, Integer, Number, Boolean, DateTime, List, Dict, Object, Any };
  // A check of the program's own, run once the built-in checks passed;
  // returns the failure text ("Value error, <text>"), or nothing.
  using Rule = std::function<std::optional<std::string>(const Json& value)>;

  static Type string();
  static Type integer();  // 64-bit; texts of digits are accepted
  static Type number();   // held as a double (1 becomes 1.0)
  static Type boolean();
  static Type datetime();  // ISO-8601 text, held as its canonical text
  static Type any();
  static Type list(Type item);
  static Type dict(Type value);  // object with text keys
  static Type object(Model model);

  Type nullable() const;
  // Characters of a text or items of a list.
  Type min_length(std::size_t n) const;
  Type max_length(std::size_t n) const;
  Type ge(double bound) const;
  Type le(double bound) const;
  Type gt(double bound) const;
  Type lt(double bound) const;
  Type rule(Rule check) const;
  // How a refused text is echoed in its field error (e.g. a stream address
  // with its credentials masked); the value itself is untouched.
  Type echo_as(std::function<std::string(const std::string&)> shown) const;

  Kind kind() const { return _kind; }

  // Validates input at loc; appends failures to errors and returns the
  // normalised value (meaningful only when nothing was appended).
  Json validate(const Json& input, const Json& loc, Json& errors) const;

 private:
  explicit Type(Kind kind) : _kind(kind) {}
  Json check_bounds(Json value, const Json& input, const Json& loc, Json& errors) const;
  Json echoed(const Json& input) const;

  Kind _kind;
  bool _nullable = false;
  std::optional<std::size_t> _min_length, _max_length;
  std::optional<double> _ge, _le, _gt, _lt;
  std::vector<Rule> _rules;
  std::function<std::string(const std::string&)> _shown;
  std::shared_ptr<const Type> _element;
  std::shared_ptr<const Model> _model;
};

// The validated values of a model, in field order, plus which fields the
// input actually carried.
class Values {
 public:
  Values() = default;
  Values(Json values, std::vector<std::string> present)
      : _values(std::move(values)), _present(std::move(present)) {}

  const Json& json() const { return _values; }
  const Json& operator[](const std::string& field) const { return _values.at(field); }
  bool contains(const std::string& field) const { return _values.contains(field); }
  // True when the input carried the key (null included).
  bool is_set(std::string_view field) const;
  // Only the fields the input carried, in field order.
  Json set_fields() const;

  template <typename T>
  T get(const std::string& field) const {
    return _values.at(field).get<T>();
  }
  template <typename T>
  std::optional<T> opt(const std::string& field) const {
    const Json& v = _values.at(field);
    if (v.is_null()) return std::nullopt;
    return v.get<T>();
  }

 private:
  Json _values = Json::object();
  std::vector<std::string> _present;
};

class Model {
 public:
  struct Field {
    std::string name;
    Type type;
    std::optional<Json> default_value;  // none: required
  };

  // A required field.
  Model field(std::string name, Type type) const;
  // An optional field with its default.
  Model field(std::string name, Type type, Json default_value) const;

  const std::vector<Field>& fields() const { return _fields; }
  bool empty() const { return _fields.empty(); }
  const Field* find(std::string_view name) const;

  // Validates an object. For parameters (path, query) a missing field
  // reports a null input; for bodies the object it is missing from.
  Values validate(const Json& input, const Json& loc, Json& errors, bool parameters = false) const;

 private:
  std::vector<Field> _fields;
};

// One field error entry. It echoes a bounded part of the input: long texts
// cut short, deep or long containers shortened.
Json field_error(std::string type, Json loc, std::string msg, const Json& input);

// Validation stops looking for more errors once it has this many; a 422
// answer lists at most this many.
inline constexpr std::size_t kMaxFieldErrors = 100;

}  // namespace korvane::web

namespace korvane {
// Lets validated date-time fields be read with Values::get<DateTime>.
template <typename BasicJson>
void from_json(const BasicJson& j, DateTime& out) {
  auto parsed = DateTime::parse(j.template get<std::string>());
  if (!parsed) throw std::invalid_argument("not a date-time: " + j.template get<std::string>());
  out = *parsed;
}
}  // namespace korvane
