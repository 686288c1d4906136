#pragma once

#include <QAbstractItemModel>

#include <functional>

class QmlListModelWrapper;

// A read-only view of the objects of a list that pass a filter, in the list's
// order. It follows the list's resets (the list resets on every change).
class QmlListModelProxy : public QAbstractItemModel
{
    Q_OBJECT

public:
    using Filter = std::function<bool(QObject *)>;

    // The source is not owned and must outlive the proxy.
    QmlListModelProxy(QmlListModelWrapper *source, Filter filter, QObject *parent = nullptr);
    ~QmlListModelProxy() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    using QObject::parent;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // The row-th passing object, whatever the role; throws std::logic_error
    // when fewer objects pass than the row asks for.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QmlListModelWrapper *m_source;
    Filter m_filter;
};
