/*
 * Turns builder calls into SQL text. Each where function renders a column and its value into one
 * condition string on BuilderState::conditions, and order adds sort items. fromWhereOrder then
 * joins the table, joins, conditions, ordering and paging into the statement tail that selectText
 * and count put a prefix on. Values are written into the text as literals by the column's
 * renderer, not bound as placeholders.
 */
#include "db/core/querybuilder.h"

#include "db/core/typetraits.h"

namespace DB {
namespace Internal {
namespace Query {

void whereEq(BuilderState &state, const FieldTable &fields, int field, bool negate, const QVariant &value)
{
    const FieldText *column = fields.find(field);
    if (!column)
        return;
    state.conditions.push_back(TypeUtils::equalityCondition(column->column, column->render(value), negate));
}

void whereIn(BuilderState &state, const FieldTable &fields, int field, bool negate, const std::vector<QVariant> &values)
{
    const FieldText *column = fields.find(field);
    if (!column)
        return;
    // The condition is built in a local string and pushed once, so a renderer that throws on a
    // later value leaves the state unchanged. Example: column "t.id" with literals 1 and 2 and
    // negate false gives "t.id IN (1, 2)", and an empty list gives "t.id IN ()".
    std::string condition = column->column;
    condition += negate ? " NOT IN (" : " IN (";
    bool first = true;
    for (const QVariant &value : values) {
        if (!first)
            condition += ", ";
        condition += column->render(value);
        first = false;
    }
    condition += ')';
    state.conditions.push_back(std::move(condition));
}

void whereIsNull(BuilderState &state, const FieldTable &fields, int field, bool negate)
{
    const FieldText *column = fields.find(field);
    if (!column)
        return;
    state.conditions.push_back(std::string(column->column) + (negate ? " IS NOT NULL" : " IS NULL"));
}

void whereCompare(BuilderState &state, const FieldTable &fields, int field, const char *op, const QVariant &value)
{
    const FieldText *column = fields.find(field);
    if (!column)
        return;
    // Rendered before the condition is put together, so a refused value throws before anything is
    // pushed.
    std::string literal = column->render(value);
    state.conditions.push_back(column->column + std::string(op) + literal);
}

void whereRaw(BuilderState &state, std::string text)
{
    // The text goes in unchanged and is joined to the others with " and ", without parentheses.
    state.conditions.push_back(std::move(text));
}

void order(BuilderState &state, const FieldTable &fields, int field, DB::order direction)
{
    const FieldText *column = fields.find(field);
    if (!column)
        return;
    // Any direction whose integer value is nonzero sorts descending; items keep the order of the
    // calls.
    state.orderItems.push_back(column->column + std::string(static_cast<int>(direction) != 0 ? " DESC" : " ASC"));
}

void flags(BuilderState &state, Flags flags)
{
    state.flags |= flags;
}

void includeDeleted(BuilderState &state, bool include)
{
    if (include)
        state.flags |= Flags(Flag::IncludeDeleted);
    else
        state.flags = Flags();
}

std::string fromWhereOrder(const BuilderState &state, const char *softDelete)
{
    std::string sql;
    sql.reserve(1024);
    sql += " FROM ";
    sql += state.table;
    for (const std::string &join : state.innerJoins) {
        sql += " INNER JOIN ";
        sql += join;
    }
    for (const std::string &join : state.leftJoins) {
        sql += " LEFT JOIN ";
        sql += join;
    }

    bool first = true;
    // The first condition opens the WHERE clause, and each later one is appended with " and ", so
    // every condition must hold.
    const auto addCondition = [&](const std::string &condition) {
        sql += first ? " WHERE " : " and ";
        sql += condition;
        first = false;
    };
    // Example: table "Item", soft delete "Item.deleted = 0", condition "Item.id = 5", order item
    // "Item.name ASC", limit 10 and offset 20 give " FROM Item WHERE Item.deleted = 0 and Item.id
    // = 5 ORDER BY Item.name ASC LIMIT 10 OFFSET 20".
    if (softDelete && !state.flags.test(Flag::IncludeDeleted))
        addCondition(softDelete);
    for (const std::string &condition : state.conditions)
        addCondition(condition);

    for (size_t i = 0; i < state.orderItems.size(); ++i) {
        sql += i == 0 ? " ORDER BY " : ", ";
        sql += state.orderItems[i];
    }
    if (state.limit) {
        sql += " LIMIT ";
        sql += std::to_string(*state.limit);
        // An offset is written only together with a limit; an offset set without one is ignored.
        if (state.offset) {
            sql += " OFFSET ";
            sql += std::to_string(*state.offset);
        }
    }
    return sql;
}

std::string selectText(const BuilderState &state, const std::string &fromWhereOrder)
{
    std::string sql = "SELECT";
    // With no select items the text is "SELECT" followed directly by the " FROM" tail.
    for (size_t i = 0; i < state.select.size(); ++i) {
        sql += i == 0 ? " " : ", ";
        sql += state.select[i];
    }
    sql += fromWhereOrder;
    return sql;
}

int count(const char *statementName, const std::string &fromWhereOrder)
{
    const std::string text = "SELECT count(*)" + fromWhereOrder;
    // Prepared without the cache. first() throws when no row comes back.
    SqlQuery query(statementName);
    query.prepare(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    query.exec();
    query.first();
    return query.value(0).toInt();
}

} // namespace Query
} // namespace Internal
} // namespace DB
