// The tuple form of a list of records: each record written as an array of its field values in
// field order, [[a, b], [c, d]], as some stored documents keep pairs. Read back by the
// ordinary reader, which takes a record as an array of its fields. Used as a field form:
// v("anchors", anchors, wire_json::tuples). Stateless; any thread.
#pragma once

#include <vector>

#include "json/codec.h"

namespace wire_json {

struct Tuples {
  template <class T>
  static void write(Writer& w, const std::vector<T>& records) {
    w.begin_array();
    for (size_t i = 0; i < records.size(); ++i) {
      if (i) w.comma();
      w.begin_array();
      ValueWriter values{w};
      const_cast<T&>(records[i]).fields(values);
      w.end_array();
    }
    w.end_array();
  }
  template <class T>
  static base::Result<void, JsonError> read(Reader& r, std::vector<T>& records) {
    return wire_json::read(r, records);
  }

 private:
  struct ValueWriter {
    Writer& w;
    bool first = true;
    template <class M, class... Mods>
    void operator()(std::string_view, const M& member, Mods...) {
      if (!first) w.comma();
      first = false;
      detail::write_field<typename detail::FormOf<Mods...>::type>(w, member);
    }
  };
};
inline constexpr Tuples tuples{};

}  // namespace wire_json
