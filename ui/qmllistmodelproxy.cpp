/*
 * Shows the source list's objects that pass the filter as a flat, one-column model without caching
 * anything: rowCount and data each rescan the source's items, so there is no row mapping to
 * update, and forwarding the source's reset signals keeps views current.
 */
#include "ui/qmllistmodelproxy.h"

#include "ui/qmllistmodelwrapper.h"

#include <stdexcept>
#include <utility>

QmlListModelProxy::QmlListModelProxy(QmlListModelWrapper *source, Filter filter, QObject *parent)
    : QAbstractItemModel(parent)
    , m_source(source)
    , m_filter(std::move(filter))
{
    // The source resets on every change; views over the proxy follow.
    connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this, &QAbstractItemModel::modelAboutToBeReset);
    connect(m_source, &QAbstractItemModel::modelReset, this, &QAbstractItemModel::modelReset);
}

QmlListModelProxy::~QmlListModelProxy() = default;

QModelIndex QmlListModelProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column);
}

QModelIndex QmlListModelProxy::parent(const QModelIndex &) const
{
    return {};
}

int QmlListModelProxy::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Counts in a full pass, so each call costs one filter call per source object.
    int count = 0;
    for (QObject *item : m_source->items())
        if (m_filter(item))
            ++count;
    return count;
}

int QmlListModelProxy::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant QmlListModelProxy::data(const QModelIndex &index, int) const
{
    if (!index.isValid())
        return {};
    // Counts down over passing objects only: with A passing, B failing and C passing, row 1 skips
    // B and yields C.
    int remaining = index.row();
    for (QObject *item : m_source->items()) {
        if (!m_filter(item))
            continue;
        if (remaining == 0)
            return QVariant::fromValue(item);
        --remaining;
    }
    throw std::logic_error("shouldn't happen, error in list proxy logic");
}

QHash<int, QByteArray> QmlListModelProxy::roleNames() const
{
    // Uses the same role number and name as the source, so delegates read "item" from either
    // model.
    return {{QmlListModelWrapper::ItemRole, QByteArrayLiteral("item")}};
}
