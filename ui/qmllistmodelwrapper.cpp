#include "ui/qmllistmodelwrapper.h"

#include <QDebug>
#include <QQmlEngine>

#include <algorithm>
#include <numeric>
#include <vector>

QmlListModelWrapper::QmlListModelWrapper(QObject *parent)
    : QAbstractItemModel(parent)
{
}

// The objects belong to their builders; the list only forgets them.
QmlListModelWrapper::~QmlListModelWrapper() = default;

QModelIndex QmlListModelWrapper::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column);
}

QModelIndex QmlListModelWrapper::parent(const QModelIndex &) const
{
    return {};
}

int QmlListModelWrapper::rowCount(const QModelIndex &parent) const
{
    // Flat list: no row has children.
    return parent.isValid() ? 0 : m_items.size();
}

int QmlListModelWrapper::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant QmlListModelWrapper::data(const QModelIndex &index, int) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_items.size())
        return {};
    return QVariant::fromValue(m_items.at(index.row()));
}

QHash<int, QByteArray> QmlListModelWrapper::roleNames() const
{
    return {{ItemRole, QByteArrayLiteral("item")}};
}

void QmlListModelWrapper::append(QObject *item)
{
    if (!item) {
        qCritical() << "[QmlListModelWrapper] refusing to add a null object";
        return;
    }
    // Items are owned elsewhere; a parentless one handed to QML through at()
    // would otherwise become the script engine's to collect.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    beginResetModel();
    m_items.prepend(item);
    endResetModel();
    emit sizeChanged();
}

void QmlListModelWrapper::remove(QObject *item)
{
    beginResetModel();
    const int position = m_items.indexOf(item);
    if (position >= 0)
        m_items.removeAt(position);
    endResetModel();
    emit sizeChanged();
}

void QmlListModelWrapper::sortByPred(const LessThan &lessThan)
{
    if (!lessThan)
        return;
    // Sort positions rather than pointers, so rows holding the same object
    // twice still map one to one.
    std::vector<int> order(m_items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return lessThan(m_items.at(a), m_items.at(b));
    });

    // A reorder, not a reset: views keep their delegates and follow the
    // rows to their new places.
    emit layoutAboutToBeChanged();
    std::vector<int> newRowOf(order.size());
    QList<QObject *> sorted;
    sorted.reserve(m_items.size());
    for (int newRow = 0; newRow < int(order.size()); ++newRow) {
        newRowOf[order[newRow]] = newRow;
        sorted.append(m_items.at(order[newRow]));
    }
    m_items = sorted;
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before)
        after.append(index(newRowOf[old.row()], old.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

QObject *QmlListModelWrapper::at(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}
