#pragma once

#include "db/core/queryresult.h"
#include "db/core/types.h"

#include <QVariant>

#include <optional>
#include <string>
#include <vector>

namespace DB {
namespace Internal {
namespace Query {

// Renders a condition value of one column as an SQL literal; throws
// std::invalid_argument for a value the column's codec cannot convert.
using LiteralRenderer = std::string (*)(const QVariant &);

// One column a builder can name: its qualified text and its literal codec.
struct FieldText
{
    const char *column;
    LiteralRenderer render;
};

// The columns of one builder, indexed by the table's Field value.
struct FieldTable
{
    const FieldText *fields;
    int count;

    // Null for a value that names no column.
    const FieldText *find(int field) const { return field >= 0 && field < count ? &fields[field] : nullptr; }
};

// What every builder holds apart from its row decoder.
struct BuilderState
{
    std::vector<std::string> select;
    std::string table;
    std::vector<std::string> innerJoins;
    std::vector<std::string> leftJoins;
    std::vector<std::string> conditions;
    std::vector<std::string> orderItems;
    std::optional<int> limit;
    std::optional<int> offset;
    Flags flags;
};

// The state of a table's builder, ending in its row decoder.
template <typename T>
struct BuilderPrivate : BuilderState
{
    using Decoder = std::unique_ptr<T> (*)(SqlQuery &);
    Decoder decoder = nullptr;
};

// Condition operations. A field that names no column adds nothing; a value
// its codec refuses throws before anything is added.
void whereEq(BuilderState &state, const FieldTable &fields, int field, bool negate, const QVariant &value);
void whereIn(BuilderState &state, const FieldTable &fields, int field, bool negate, const std::vector<QVariant> &values);
void whereIsNull(BuilderState &state, const FieldTable &fields, int field, bool negate);
// `op` is the operator with its blanks, as " >= ".
void whereCompare(BuilderState &state, const FieldTable &fields, int field, const char *op, const QVariant &value);
void whereRaw(BuilderState &state, std::string text);
void order(BuilderState &state, const FieldTable &fields, int field, DB::order direction);
void flags(BuilderState &state, Flags flags);
void includeDeleted(BuilderState &state, bool include);

// " FROM ..." to the end. `softDelete` is the table's condition on its
// deletion mark, written first unless the flags include deleted rows; null
// for a table without soft delete.
std::string fromWhereOrder(const BuilderState &state, const char *softDelete);
std::string selectText(const BuilderState &state, const std::string &fromWhereOrder);
// "SELECT count(*)" over the same text, run on a statement of that name.
int count(const char *statementName, const std::string &fromWhereOrder);

} // namespace Query
} // namespace Internal
} // namespace DB
