#pragma once

#include "db/core/enumflags.h"

#include <QMetaType>

#include <optional>
#include <string>

namespace DB {

// The optional column value of the database layer.
template <typename T>
using optional = std::optional<T>;

// Finder flags. Tables without soft delete take the word and ignore it.
enum class Flag : unsigned {
    IncludeDeleted = 1u, // soft-deleted rows are included
};
using Flags = EnumFlags<Flag, 1u>;

enum class SaveType : int {
    DEFAULT = 0,
    INSERT_OR_IGNORE = 1, // "INSERT OR IGNORE" on the create path
};

enum class RemoveMode : int {
    SOFT = 0,
    HARD = 1,
};

// Direction of one ordering item: 0 ascending, any other value descending.
enum class order : int {
    ASC = 0,
    DESC = 1,
};

// One ordering item of a getAll: a column name and a direction word
// (0 ascending, any other value descending).
struct OrderByField
{
    std::string name;
    int direction = 0;

    bool descending() const { return direction != 0; }
};

// Per DB enumeration: the integers stored in SQL (`values`) and the texts used
// in JSON (`names`), in declaration order. Each enumeration specialises it.
template <typename Enum>
struct enum_traits;

// Marks a bound placeholder whose value must never reach a log line.
struct SensitiveTag
{
    explicit constexpr SensitiveTag() = default;
};
inline constexpr SensitiveTag Sensitive{};

// Registers the meta-types of the layer's own value types by name, so that
// they are found by name before the first QVariant of them is made.
void registerMetaTypes();

} // namespace DB

Q_DECLARE_METATYPE(DB::optional<int>)
Q_DECLARE_METATYPE(DB::optional<float>)
