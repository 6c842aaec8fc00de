// JSON text written as it goes, laid out one member or element a line and
// each level one space further in: the layout of every scenario file
// zelm-trace writes.
#ifndef SCENARIO_JSON_TEXT_H
#define SCENARIO_JSON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

class json_text {
 public:
  explicit json_text(std::string &out) : out_(out) {}

  // The next value's key, inside an object: printable ASCII that needs no
  // escape (the format's names, the operations', call numbers).
  json_text &key(std::string_view name);
  void number(std::int64_t value);
  void count(std::uint64_t value);
  void boolean(bool value);
  void null();
  // UTF-8 text.
  void text(std::string_view utf8);
  void open_object();
  void open_array();
  void close();
  // The innermost object's members are written elsewhere, in its place.
  void members_elsewhere();

  [[nodiscard]] std::size_t depth() const { return levels_.size(); }

 private:
  struct level {
    bool object = true;
    bool any = false;  // a member or element written
  };
  void start_value();
  void line_start();
  void quoted(std::string_view utf8);

  std::string &out_;
  std::vector<level> levels_;
  bool after_key_ = false;
};

}  // namespace scenario

#endif  // SCENARIO_JSON_TEXT_H
