/*
 * zelm.h - the ZELM filter-wheel control library, as its callers see it.
 *
 * The library lists the attached filter wheels, opens one, reads its status,
 * description and name tables, clears its error, homes it and moves it to a
 * filter position. Records that the library fills live in the caller's
 * storage; the device list and the open wheel belong to the library.
 *
 * The record layouts are fixed byte for byte: the machine's byte order,
 * fields in the order given, natural alignment, and the offsets of the
 * library's 32-bit interface where a pointer is 4 bytes. The checks at the end
 * of this header hold those offsets at compile time.
 *
 * Compiles as C (C11 or later, or C99 with a fallback check) and as C++.
 */
#ifndef ZELM_H
#define ZELM_H

/* The C headers, not their C++ forms: C includes this header too. */
/* NOLINTBEGIN(modernize-deprecated-headers) */
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
/* NOLINTEND(modernize-deprecated-headers) */

/*
 * ZELM_EXPORT marks the library's functions for export when the library is
 * built (ZELM_BUILDING_LIBRARY) and for import otherwise. With
 * ZELM_PLAIN_DECLARATIONS they are plain functions, neither imported nor
 * exported: for a program that defines them itself and forwards them
 * to a DLL it binds at run time, and for a DLL whose .def file names its
 * exports.
 *
 * ZELM_CALL is the calling convention: cdecl unless the build defines
 * ZELM_STDCALL. It matters only on 32-bit x86 Windows, where the real
 * library's convention is not settled; elsewhere it expands to nothing.
 */
#if defined(_WIN32)
#  if defined(ZELM_PLAIN_DECLARATIONS)
#    define ZELM_EXPORT
#  elif defined(ZELM_BUILDING_LIBRARY)
#    define ZELM_EXPORT __declspec(dllexport)
#  else
#    define ZELM_EXPORT __declspec(dllimport)
#  endif
#  if defined(ZELM_STDCALL)
#    define ZELM_CALL __stdcall
#  else
#    define ZELM_CALL __cdecl
#  endif
#else
#  if defined(ZELM_BUILDING_LIBRARY) && defined(__GNUC__)
#    define ZELM_EXPORT __attribute__((visibility("default")))
#  else
#    define ZELM_EXPORT
#  endif
#  define ZELM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* C declarations: typedef, not using, for C compilers. */
/* NOLINTBEGIN(modernize-use-using) */

/* A name slot: at most 8 bytes of narrow text and its NUL. */
#define ZELM_NAME_SLOT_SIZE 9
/* Filter names of one wheel: slot n is filter number n + 1. */
#define ZELM_FILTER_NAME_SLOTS 8
/* Wheel names: slot n is the wheel lettered 'A' + n; the last slot is room. */
#define ZELM_WHEEL_NAME_SLOTS 12

/* The lettered wheels, 'A' to 'K': the letters read_filter_names_zelm takes
 * and the wheel-name slots that carry a name. */
#define ZELM_FIRST_WHEEL_LETTER 'A'
#define ZELM_WHEEL_LETTERS 11

/* One entry of the device list that enumerate_wheels returns. The library
 * owns the entry and its serial number until wheels_free_enumeration. */
typedef struct wheel_info {
    uint16_t type_id_1;          /* first word of the device's type */
    uint16_t type_id_2;          /* second word of the device's type */
    wchar_t *serial_number;      /* NUL-terminated */
    struct wheel_info *next;     /* null in the last entry */
} wheel_info;

/* The open wheel; null means that the open failed. */
typedef struct zelm_wheel *wheel_handle;

/* Filled by get_zelm_status. Bytes 5, 10 and 11 carry nothing for callers. */
typedef struct wheel_status {
    int16_t report_id;
    uint8_t homed;
    uint8_t homing;              /* non-zero while the wheel is homing */
    uint8_t moving;              /* non-zero while the wheel is moving */
    uint8_t reserved_5;
    int16_t position;
    int16_t error;               /* non-zero: the wheel reports an error */
    uint8_t reserved_10[2];
} wheel_status;

/*
 * A record's fields as one list, in the record's order, for code that writes
 * or reads every one of them (the trace, the scenarios): ZELM_STATUS_FIELDS(X)
 * expands X(field, offset) for each field a caller reads, and
 * ZELM_STATUS_UNREAD(X) X(byte) for each byte that carries nothing, as the
 * record names it. The checks at the end of this header hold each list to
 * its record.
 */
#define ZELM_STATUS_FIELDS(X) \
  X(report_id, 0)             \
  X(homed, 2)                 \
  X(homing, 3)                \
  X(moving, 4)                \
  X(position, 6)              \
  X(error, 8)
#define ZELM_STATUS_UNREAD(X) X(reserved_5) X(reserved_10[0]) X(reserved_10[1])

/* Filled by get_zelm_description. Bytes 11, 14 and 15 carry nothing for
 * callers. */
typedef struct wheel_description {
    int16_t report_id;
    int16_t firmware_major;
    int16_t firmware_minor;
    int16_t firmware_revision;
    int16_t filter_count;        /* number of filter positions */
    signed char wheel_id;        /* the wheel's identifier, one character */
    uint8_t reserved_11;
    int16_t centering_offset;
    uint8_t reserved_14[2];
} wheel_description;

/* Its fields as lists, as the status's are. */
#define ZELM_DESCRIPTION_FIELDS(X) \
  X(report_id, 0)                  \
  X(firmware_major, 2)             \
  X(firmware_minor, 4)             \
  X(firmware_revision, 6)          \
  X(filter_count, 8)               \
  X(wheel_id, 10)                  \
  X(centering_offset, 12)
#define ZELM_DESCRIPTION_UNREAD(X) \
  X(reserved_11) X(reserved_14[0]) X(reserved_14[1])

/* Filled by read_filter_names_zelm: the filter names of one wheel. */
typedef struct filter_name_table {
    char names[ZELM_FILTER_NAME_SLOTS][ZELM_NAME_SLOT_SIZE];
} filter_name_table;

/* Filled by read_wheel_names_zelm: the names of the wheels 'A' onwards. */
typedef struct wheel_name_table {
    char names[ZELM_WHEEL_NAME_SLOTS][ZELM_NAME_SLOT_SIZE];
} wheel_name_table;

/*
 * The operations. Each comment ends with its result contract: what the
 * result means and how a caller judges it. Results marked "not judged" carry
 * nothing a caller may rely on.
 */

/* The head of the list of attached wheels. The list stays readable until it
 * is handed to wheels_free_enumeration.
 * Result: the head entry; null when no wheel is attached. */
ZELM_EXPORT wheel_info *ZELM_CALL enumerate_wheels(void);

/* Frees the whole list; takes the head that enumerate_wheels returned.
 * Result: not judged. */
ZELM_EXPORT int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head);

/* Opens the wheel of one list entry, given that entry's own fields.
 * Result: the handle, valid until close_zelm; null when the open failed. */
ZELM_EXPORT wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1,
                                             uint16_t type_id_2,
                                             const wchar_t *serial_number);

/* Closes the open wheel.
 * Result: not judged. */
ZELM_EXPORT int32_t ZELM_CALL close_zelm(wheel_handle wheel);

/* Ends the caller's use of the library.
 * Result: not judged. */
ZELM_EXPORT int32_t ZELM_CALL exit_zelm(void);

/* Fills the caller's record with the wheel's state at the call.
 * Result: negative on failure, and then the record's contents are
 * unspecified; 0 or more on success. */
ZELM_EXPORT int32_t ZELM_CALL get_zelm_status(wheel_handle wheel,
                                              wheel_status *status);

/* Fills the caller's record with the wheel's description.
 * Result: negative on failure, and then the record's contents are
 * unspecified; 0 or more on success. */
ZELM_EXPORT int32_t ZELM_CALL get_zelm_description(
    wheel_handle wheel, wheel_description *description);

/* Clears the wheel's error; the status is not read again.
 * Result: not judged. */
ZELM_EXPORT int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel);

/* Starts homing; the status's homing flag reads non-zero until it has ended.
 * Result: 0 when homing started; any other value is a failure. */
ZELM_EXPORT int32_t ZELM_CALL home_zelm(wheel_handle wheel);

/* Starts a move to a position from 1 to filter_count; the status's moving
 * flag reads non-zero until it has ended.
 * Result: 0 when the move started; any other value is a failure. */
ZELM_EXPORT int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t position);

/* Fills the caller's wheel-name slots.
 * Result: not judged; a slot it leaves unfilled keeps what it held. */
ZELM_EXPORT int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                                    wheel_name_table *names);

/* Fills the caller's eight filter-name slots with the filter names of the
 * wheel lettered wheel_letter, from ZELM_FIRST_WHEEL_LETTER on.
 * Result: not judged; a slot it leaves unfilled keeps what it held. */
ZELM_EXPORT int32_t ZELM_CALL read_filter_names_zelm(
    wheel_handle wheel, uint8_t wheel_letter, filter_name_table *names);

/*
 * The same operations as one list, for code that wraps, forwards,
 * traces or stands in for every one of them: ZELM_OPERATIONS(X) expands
 *
 *   X(name, result type, (parameters), (argument names), stack bytes)
 *
 * once per operation, in the order above. The stack bytes are what the
 * arguments take on the 32-bit stack, 4 per argument whatever its width:
 * the N of a stdcall export decorated as name@N.
 */
#define ZELM_OPERATIONS(X)                                                    \
  X(enumerate_wheels, wheel_info *, (void), (), 0)                            \
  X(wheels_free_enumeration, int32_t, (wheel_info * head), (head), 4)         \
  X(open_zelm, wheel_handle,                                                  \
    (uint16_t type_id_1, uint16_t type_id_2, const wchar_t *serial_number),   \
    (type_id_1, type_id_2, serial_number), 12)                                \
  X(close_zelm, int32_t, (wheel_handle wheel), (wheel), 4)                    \
  X(exit_zelm, int32_t, (void), (), 0)                                        \
  X(get_zelm_status, int32_t, (wheel_handle wheel, wheel_status * status),    \
    (wheel, status), 8)                                                       \
  X(get_zelm_description, int32_t,                                            \
    (wheel_handle wheel, wheel_description * description),                    \
    (wheel, description), 8)                                                  \
  X(clear_error_zelm, int32_t, (wheel_handle wheel), (wheel), 4)              \
  X(home_zelm, int32_t, (wheel_handle wheel), (wheel), 4)                     \
  X(move_zelm, int32_t, (wheel_handle wheel, int32_t position),               \
    (wheel, position), 8)                                                     \
  X(read_wheel_names_zelm, int32_t,                                           \
    (wheel_handle wheel, wheel_name_table * names), (wheel, names), 8)        \
  X(read_filter_names_zelm, int32_t,                                          \
    (wheel_handle wheel, uint8_t wheel_letter, filter_name_table * names),    \
    (wheel, wheel_letter, names), 12)

/* The operations' indexes in that order, and their count. */
#define ZELM_OPERATION_INDEX(name, result, parameters, arguments, bytes) \
  zelm_operation_##name,
enum zelm_operation {
  ZELM_OPERATIONS(ZELM_OPERATION_INDEX)
  ZELM_OPERATION_COUNT
};
#undef ZELM_OPERATION_INDEX

/* An index as unsigned, so that one comparison refuses a negative one too;
   in C++ as C++'s own cast, which -Wold-style-cast lets pass. */
#ifdef __cplusplus
#define ZELM_INDEX(op) static_cast<unsigned>(op)
#else
#define ZELM_INDEX(op) ((unsigned)(op))
#endif

/* An operation's C name, by its index; null for an index past the list. */
static inline const char *zelm_operation_name(enum zelm_operation op) {
#define ZELM_OPERATION_NAME(name, result, parameters, arguments, bytes) #name,
  static const char *const names[] = {ZELM_OPERATIONS(ZELM_OPERATION_NAME)};
#undef ZELM_OPERATION_NAME
  /* NOLINTNEXTLINE(modernize-use-nullptr): C reads this header too */
  return ZELM_INDEX(op) < ZELM_INDEX(ZELM_OPERATION_COUNT) ? names[op] : NULL;
}

/* An operation's stack bytes, by its index; 0 for an index past the list. */
static inline unsigned zelm_operation_stack_bytes(enum zelm_operation op) {
#define ZELM_OPERATION_BYTES(name, result, parameters, arguments, bytes) bytes,
  static const unsigned bytes[] = {ZELM_OPERATIONS(ZELM_OPERATION_BYTES)};
#undef ZELM_OPERATION_BYTES
  return ZELM_INDEX(op) < ZELM_INDEX(ZELM_OPERATION_COUNT) ? bytes[op] : 0;
}
#undef ZELM_INDEX

/* NOLINTEND(modernize-use-using) */

#ifdef __cplusplus
}
#endif

/* Layout checks. */
#if defined(__cplusplus)
#  define ZELM_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define ZELM_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
#  define ZELM_LAYOUT_CHECK(name, condition) \
      typedef char zelm_layout_check_##name[(condition) ? 1 : -1]
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The library's 32-bit interface. */
ZELM_LAYOUT_CHECK(info_type_id_1, offsetof(wheel_info, type_id_1) == 0);
ZELM_LAYOUT_CHECK(info_type_id_2, offsetof(wheel_info, type_id_2) == 2);
ZELM_LAYOUT_CHECK(info_serial_number, offsetof(wheel_info, serial_number) == 4);
ZELM_LAYOUT_CHECK(info_next, offsetof(wheel_info, next) == 8);
ZELM_LAYOUT_CHECK(info_size, sizeof(wheel_info) == 12);
ZELM_LAYOUT_CHECK(handle_size, sizeof(wheel_handle) == 4);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* 8-byte pointers: the same rule gives these offsets. */
ZELM_LAYOUT_CHECK(info_type_id_1, offsetof(wheel_info, type_id_1) == 0);
ZELM_LAYOUT_CHECK(info_type_id_2, offsetof(wheel_info, type_id_2) == 2);
ZELM_LAYOUT_CHECK(info_serial_number, offsetof(wheel_info, serial_number) == 8);
ZELM_LAYOUT_CHECK(info_next, offsetof(wheel_info, next) == 16);
ZELM_LAYOUT_CHECK(info_size, sizeof(wheel_info) == 24);
ZELM_LAYOUT_CHECK(handle_size, sizeof(wheel_handle) == 8);
#else
#  error "zelm.h: no layout is given for this pointer width"
#endif

#if defined(_WIN32)
/* The library's serial numbers are UTF-16 code units. */
ZELM_LAYOUT_CHECK(wchar_size, sizeof(wchar_t) == 2);
#endif

/* Each field at the offset its list gives, and every byte of the record in
 * one of its lists. */
#if defined(__cplusplus)
#  define ZELM_MEMBER_SIZE(record, member) sizeof(record::member)
#else
#  define ZELM_MEMBER_SIZE(record, member) sizeof(((record *)0)->member)
#endif

#define ZELM_STATUS_OFFSET(field, offset) \
  ZELM_LAYOUT_CHECK(status_##field, offsetof(wheel_status, field) == (offset));
#define ZELM_STATUS_BYTES(field, offset) ZELM_MEMBER_SIZE(wheel_status, field) +
#define ZELM_STATUS_UNREAD_BYTES(byte) ZELM_MEMBER_SIZE(wheel_status, byte) +
ZELM_STATUS_FIELDS(ZELM_STATUS_OFFSET)
ZELM_LAYOUT_CHECK(status_size, sizeof(wheel_status) == 12);
ZELM_LAYOUT_CHECK(status_listed,
                  ZELM_STATUS_FIELDS(ZELM_STATUS_BYTES)
                  ZELM_STATUS_UNREAD(ZELM_STATUS_UNREAD_BYTES) 0 ==
                      sizeof(wheel_status));
#undef ZELM_STATUS_OFFSET
#undef ZELM_STATUS_BYTES
#undef ZELM_STATUS_UNREAD_BYTES

#define ZELM_DESCRIPTION_OFFSET(field, offset)                         \
  ZELM_LAYOUT_CHECK(description_##field,                               \
                    offsetof(wheel_description, field) == (offset));
#define ZELM_DESCRIPTION_BYTES(field, offset) \
  ZELM_MEMBER_SIZE(wheel_description, field) +
#define ZELM_DESCRIPTION_UNREAD_BYTES(byte) \
  ZELM_MEMBER_SIZE(wheel_description, byte) +
ZELM_DESCRIPTION_FIELDS(ZELM_DESCRIPTION_OFFSET)
ZELM_LAYOUT_CHECK(description_size, sizeof(wheel_description) == 16);
ZELM_LAYOUT_CHECK(description_listed,
                  ZELM_DESCRIPTION_FIELDS(ZELM_DESCRIPTION_BYTES)
                  ZELM_DESCRIPTION_UNREAD(ZELM_DESCRIPTION_UNREAD_BYTES) 0 ==
                      sizeof(wheel_description));
#undef ZELM_DESCRIPTION_OFFSET
#undef ZELM_DESCRIPTION_BYTES
#undef ZELM_DESCRIPTION_UNREAD_BYTES
#undef ZELM_MEMBER_SIZE

ZELM_LAYOUT_CHECK(filter_name_table_size, sizeof(filter_name_table) == 72);
ZELM_LAYOUT_CHECK(wheel_letters_fit_the_table,
                  ZELM_WHEEL_LETTERS < ZELM_WHEEL_NAME_SLOTS);
ZELM_LAYOUT_CHECK(wheel_name_table_size, sizeof(wheel_name_table) == 108);

#undef ZELM_LAYOUT_CHECK

#endif /* ZELM_H */
