#pragma once

#include <cstddef>
#include <string_view>

#include "src/historian/value.h"

namespace quorvel {

// Whether the archive holds the tag a query asked for, as far as the
// provider can tell.
enum class TagPresence {
  kUnknown,  // the provider cannot tell (or the query did not look the tag up)
  kHeld,     // the archive holds the tag, whether or not the window has rows
  kNotHeld,  // the archive holds no tag of that name
};

// A forward-only, read-only pass over the rows of one query.
//
// Contract (every provider honours it; recordset_contract_test checks it):
// - A new recordset is positioned on its first row, or at its end when the
//   query returned no rows.
// - Field(i) REQUIRES !Eof() and i < FieldCount(). The returned reference,
//   and any text it views, stay valid until the next MoveNext or Close.
// - MoveNext REQUIRES !Eof().
// - Errors while reading (a damaged archive, a lost connection) throw Error;
//   the recordset is then at its end.
// - Close releases the result; it is idempotent, and after it Eof() is true.
// - tag_presence() says whether the archive holds the query's tag; it is
//   fixed when the recordset is made and stays so after Close.
class Recordset {
 public:
  virtual ~Recordset() = default;
  virtual bool Eof() const = 0;
  virtual std::size_t FieldCount() const = 0;
  virtual const Value& Field(std::size_t index) const = 0;
  virtual void MoveNext() = 0;
  virtual void Close() = 0;
  virtual TagPresence tag_presence() const { return TagPresence::kUnknown; }
  // Of a tag not held, when the archive can say why (several of its
  // providers hold the name): the warning to give in place of "not in the
  // archive"; empty otherwise. Fixed with tag_presence().
  virtual std::string_view tag_note() const { return {}; }
};

}  // namespace quorvel
