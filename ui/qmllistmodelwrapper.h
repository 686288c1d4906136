#pragma once

#include <QAbstractItemModel>
#include <QList>

#include <functional>

// The list model behind every object list the screens show. Views read each
// object through the one role "item"; scripts may use `size` and `at`.
// The list never owns its objects: whoever builds them keeps them alive,
// usually by making them Qt children of the list.
class QmlListModelWrapper : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1 };

    using LessThan = std::function<bool(const QObject *, const QObject *)>;

    explicit QmlListModelWrapper(QObject *parent = nullptr);
    ~QmlListModelWrapper() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    using QObject::parent;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = ItemRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Puts the object first: a list built by successive appends reads in
    // the reverse order of the calls, which the list builders rely on.
    void append(QObject *item);
    // Drops the first occurrence of the pointer; the object itself stays.
    void remove(QObject *item);
    void sortByPred(const LessThan &lessThan);

    Q_INVOKABLE QObject *at(int index) const;
    int size() const { return m_items.size(); }
    const QList<QObject *> &items() const { return m_items; }

signals:
    void sizeChanged();

private:
    QList<QObject *> m_items;
};
