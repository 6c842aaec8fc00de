/*
 * Works out at compile time, from each operation's signature in ZELM_OPERATIONS, how its line is
 * laid out: which parameters are shown as arguments, which is a record the call fills, and what
 * the result is. shape() builds the table of these shapes once and hands out its entries by
 * operation; the writer and the reader of lines both go by it. The rest turns the interface's own
 * data, wide serials and the linked device list, into a call's copies, within fixed limits so that
 * a list that runs round still ends.
 */
#include "trace/call.h"

#include <string_view>
#include <type_traits>

namespace trace {

namespace {

// How a parameter of each type reaches the line: as an argument of a kind,
// or, for a record the call fills, as the line's contents.
template <typename type>
struct parameter;
template <>
struct parameter<wheel_handle> {
  static constexpr argument_kind kind = argument_kind::handle;
};
template <>
struct parameter<wheel_info *> {
  static constexpr argument_kind kind = argument_kind::list;
};
template <>
struct parameter<std::uint16_t> {
  static constexpr argument_kind kind = argument_kind::type_word;
};
template <>
struct parameter<const wchar_t *> {
  static constexpr argument_kind kind = argument_kind::serial;
};
template <>
struct parameter<std::int32_t> {
  static constexpr argument_kind kind = argument_kind::int32;
};
template <>
struct parameter<std::uint8_t> {
  static constexpr argument_kind kind = argument_kind::letter;
};
template <>
struct parameter<wheel_status *> {
  static constexpr contents_kind contents = contents_kind::status;
};
template <>
struct parameter<wheel_description *> {
  static constexpr contents_kind contents = contents_kind::description;
};
template <>
struct parameter<wheel_name_table *> {
  static constexpr contents_kind contents = contents_kind::wheel_names;
};
template <>
struct parameter<filter_name_table *> {
  static constexpr contents_kind contents = contents_kind::filter_names;
};

// True where the specialization of parameter has `contents` and not `kind`. A type without any
// specialization comes out false here, and then fails to compile in add(), where its `kind` is
// asked for.
template <typename type, typename = void>
struct is_record : std::false_type {};
template <typename type>
struct is_record<type, std::void_t<decltype(parameter<type>::contents)>>
    : std::true_type {};

template <typename result>
struct result_of;
template <>
struct result_of<wheel_info *> {
  static constexpr result_kind kind = result_kind::list;
};
template <>
struct result_of<wheel_handle> {
  static constexpr result_kind kind = result_kind::handle;
};
template <>
struct result_of<std::int32_t> {
  static constexpr result_kind kind = result_kind::int32;
};

// The names in "(a, b, c)", as the list of operations spells them.
std::array<std::string, 4> names_in(std::string_view list) {
  // Room for one name more than most_arguments, since a record the call fills has a name in the
  // list too.
  std::array<std::string, 4> names;
  list.remove_prefix(1);
  list.remove_suffix(1);
  std::size_t count = 0;
  while (!list.empty() && count < names.size()) {
    const auto comma = list.find(',');
    names[count++] = std::string(list.substr(0, comma));
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
  }
  return names;
}

template <typename function>
struct shape_of;
template <typename result, typename... parameters>
struct shape_of<result(parameters...)> {
  static_assert(((is_record<parameters>::value ? 0 : 1) + ... + 0) <= most_arguments,
                "an operation with more arguments than a call's line holds (most_arguments)");
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as the list spells them
  static operation_shape make(const char *name, const char *argument_list) {
    operation_shape made;
    made.name = name;
    made.result = result_of<result>::kind;
    // The device list is returned and not filled through a parameter, so the result type is what
    // sets it.
    if (made.result == result_kind::list)
      made.contents = contents_kind::device_list;
    const auto names = names_in(argument_list);
    // The fold over the comma runs from left to right, so each parameter meets its own name; a
    // record uses up a name as well, though add() drops it.
    std::size_t at = 0;
    (add<parameters>(made, names[at++]), ...);
    return made;
  }

  template <typename type>
  static void add(operation_shape &shape, const std::string &name) {
    if constexpr (is_record<type>::value) {
      shape.contents = parameter<type>::contents;
    } else {
      shape.arguments[shape.argument_count] = parameter<type>::kind;
      shape.argument_names[shape.argument_count] = name;
      ++shape.argument_count;
    }
  }
};

}  // namespace

const operation_shape &shape(zelm_operation op) {
  // NOLINTBEGIN(bugprone-macro-parentheses): the lists are spliced in whole
#define ZELM_TRACE_SHAPE(name, result, parameters, arguments, bytes) \
  shape_of<result parameters>::make(#name, #arguments),
  // Built on the first call, in the order of ZELM_OPERATIONS; an operation's value is its index,
  // so that order must be the enumeration's.
  static const std::array<operation_shape, ZELM_OPERATION_COUNT> shapes = {
      ZELM_OPERATIONS(ZELM_TRACE_SHAPE)};
#undef ZELM_TRACE_SHAPE
  // NOLINTEND(bugprone-macro-parentheses)
  return shapes[static_cast<std::size_t>(op)];
}

serial_text serial_from(const wchar_t *serial, bool &cut) {
  serial_text text;
  const auto unit = [](wchar_t wide) {
    // wchar_t is 16 bits unsigned on Windows, 32 bits signed elsewhere.
    return static_cast<std::uint32_t>(wide) &
           (sizeof(wchar_t) == 2 ? 0xFFFFU : 0xFFFFFFFFU);
  };
  std::size_t at = 0;
  for (; serial[at] != L'\0' && text.size() < longest_serial; ++at) {
    std::uint32_t code = unit(serial[at]);
    if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDBFF) {
      // The unit at `at` is no terminator, so the next one can be read; a terminator there fails
      // the range test. For example 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const std::uint32_t low = unit(serial[at + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    text += static_cast<char32_t>(code);
  }
  // A serial of exactly longest_serial characters ends on its terminator here and is not cut.
  cut = serial[at] != L'\0';
  return text;
}

void show_devices(call &into, const wheel_info *head) {
  into.devices.clear();
  into.devices_cut = false;
  for (const wheel_info *entry = head; entry != nullptr; entry = entry->next) {
    // Tested before an entry is added: a list of exactly longest_device_list entries is not marked
    // cut.
    if (into.devices.size() == longest_device_list) {
      into.devices_cut = true;
      break;
    }
    device shown;
    shown.type_id_1 = entry->type_id_1;
    shown.type_id_2 = entry->type_id_2;
    shown.null_serial = entry->serial_number == nullptr;
    if (!shown.null_serial) shown.serial = serial_from(entry->serial_number, shown.serial_cut);
    into.devices.push_back(std::move(shown));
  }
  into.has_contents = head != nullptr;
}

std::size_t slot_count(contents_kind contents) {
  return contents == contents_kind::wheel_names ? ZELM_WHEEL_NAME_SLOTS
                                                : ZELM_FILTER_NAME_SLOTS;
}

}  // namespace trace
