// The object list model behind every list the screens show.
#include "ui/qmllistmodelwrapper.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

// Reads the object names in list order through size() and at(), so the checks see the order the
// list hands out, not the order of appending.
QStringList namesOf(const QmlListModelWrapper &list)
{
    QStringList names;
    for (int i = 0; i < list.size(); ++i)
        names << list.at(i)->objectName();
    return names;
}

// Parents the new object to the given owner, which deletes it at the end of the test; the list
// under test is never made the owner.
QObject *named(const QString &name, QObject *parent)
{
    auto *object = new QObject(parent);
    object->setObjectName(name);
    return object;
}

} // namespace

class TestQmlListModelWrapper : public QObject
{
    Q_OBJECT

private slots:
    void appendPutsItemsFirst();
    void atOutsideTheList_data();
    void atOutsideTheList();
    void nullIsRefused();
    void remove_data();
    void remove();
    void itemRoleAndFlatShape();
    void ownsNoItems();
    void sortByPredReordersInPlace();
    void qmlViewsFollowTheList();
    void parentlessItemsSurviveQml();
};

// Appending A, B, C reads back C, B, A, because append puts each new item at row 0. Each append
// emits sizeChanged once and a full model reset (aboutToBeReset then reset), and never
// rowsInserted, so attached views rebuild all their rows on every append.
void TestQmlListModelWrapper::appendPutsItemsFirst()
{
    QObject owner;
    QmlListModelWrapper list;
    QSignalSpy sizeSpy(&list, &QmlListModelWrapper::sizeChanged);
    QSignalSpy aboutToReset(&list, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);

    for (const char *name : {"A", "B", "C"})
        list.append(named(name, &owner));

    QCOMPARE(namesOf(list), (QStringList{"C", "B", "A"}));
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.rowCount(), 3);
    QCOMPARE(list.property("size").toInt(), 3);
    QCOMPARE(list.at(0)->objectName(), QStringLiteral("C"));
    QCOMPARE(sizeSpy.count(), 3);
    QCOMPARE(aboutToReset.count(), 3);
    QCOMPARE(reset.count(), 3);
    QCOMPARE(inserted.count(), 0);
}

// Each row gives how many items to fill and a position to probe. The rows cover an empty list, a
// negative index, one past the end, far past it and both int extremes, so a bounds check that
// overflows or misses the sign would show.
void TestQmlListModelWrapper::atOutsideTheList_data()
{
    QTest::addColumn<int>("filled");
    QTest::addColumn<int>("position");
    QTest::newRow("empty list") << 0 << 0;
    QTest::newRow("negative") << 2 << -1;
    QTest::newRow("just past the end") << 2 << 2;
    QTest::newRow("far past the end") << 2 << 1000;
    QTest::newRow("INT_MIN") << 2 << INT_MIN;
    QTest::newRow("INT_MAX") << 2 << INT_MAX;
}

void TestQmlListModelWrapper::atOutsideTheList()
{
    QFETCH(int, filled);
    QFETCH(int, position);
    QObject owner;
    QmlListModelWrapper list;
    for (int i = 0; i < filled; ++i)
        list.append(named(QString::number(i), &owner));

    // Out-of-range reads return nullptr rather than asserting.
    QCOMPARE(list.at(position), nullptr);
    // index() for a bad row yields an invalid QModelIndex, and data() must answer it with an
    // invalid QVariant instead of touching the storage.
    QVERIFY(!list.data(list.index(position, 0), QmlListModelWrapper::ItemRole).isValid());
}

void TestQmlListModelWrapper::nullIsRefused()
{
    QmlListModelWrapper list;
    QSignalSpy sizeSpy(&list, &QmlListModelWrapper::sizeChanged);
    // ignoreMessage also fails the test if this exact critical text is not logged, so the refusal
    // must both log and leave the list unchanged.
    QTest::ignoreMessage(QtCriticalMsg, "[QmlListModelWrapper] refusing to add a null object");
    list.append(nullptr);
    QCOMPARE(list.size(), 0);
    QCOMPARE(sizeSpy.count(), 0);
}

void TestQmlListModelWrapper::remove_data()
{
    // The list is built so that it reads "C,B,A" (and "A,B,A" for twice).
    QTest::addColumn<QStringList>("appended");
    // A removeAt of -1 makes the victim a new object that was never appended.
    QTest::addColumn<int>("removeAt"); // position in the list, -1 for an outsider
    QTest::addColumn<QStringList>("expected");
    // Appending A, B, C reads C, B, A; row 1 is B, so C, A remains.
    QTest::newRow("middle") << QStringList{"A", "B", "C"} << 1 << QStringList{"C", "A"};
    QTest::newRow("first") << QStringList{"A", "B", "C"} << 0 << QStringList{"B", "A"};
    QTest::newRow("last") << QStringList{"A", "B", "C"} << 2 << QStringList{"C", "B"};
    QTest::newRow("not in the list") << QStringList{"A", "B", "C"} << -1
                                     << QStringList{"C", "B", "A"};
    QTest::newRow("only item") << QStringList{"A"} << 0 << QStringList{};
}

void TestQmlListModelWrapper::remove()
{
    QFETCH(QStringList, appended);
    QFETCH(int, removeAt);
    QFETCH(QStringList, expected);
    QObject owner;
    QmlListModelWrapper list;
    for (const QString &name : appended)
        list.append(named(name, &owner));
    // The victim is chosen before the spies exist, so the appends' signals are not counted. The
    // QPointer clears itself if remove() deletes the object.
    QPointer<QObject> victim = removeAt >= 0 ? list.at(removeAt) : named("outsider", &owner);

    QSignalSpy sizeSpy(&list, &QmlListModelWrapper::sizeChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    // remove() takes the object pointer, not a row.
    list.remove(victim);

    QCOMPARE(namesOf(list), expected);
    // Notified even when nothing was removed; the object itself lives on.
    QCOMPARE(sizeSpy.count(), 1);
    QCOMPARE(reset.count(), 1);
    QVERIFY(victim);
}

// The model has one role, "item" with value 257, and data() ignores the role it is asked for. It
// is flat: one column, no children, and no index under a valid parent.
void TestQmlListModelWrapper::itemRoleAndFlatShape()
{
    QObject owner;
    QmlListModelWrapper list;
    QObject *a = named("A", &owner);
    QObject *b = named("B", &owner);
    list.append(a);
    list.append(b);

    QCOMPARE(list.roleNames(), (QHash<int, QByteArray>{{257, "item"}}));
    QCOMPARE(int(QmlListModelWrapper::ItemRole), 257);
    const QModelIndex second = list.index(1, 0);
    QVERIFY(second.isValid());
    // Every role gives the object itself.
    for (int role : {257, int(Qt::DisplayRole), int(Qt::EditRole), 0, 4711})
        QCOMPARE(list.data(second, role).value<QObject *>(), a);
    // Row 0 holds b, the last one appended, because append puts items first.
    QCOMPARE(list.data(list.index(0, 0), 257).value<QObject *>(), b);

    QCOMPARE(list.columnCount(), 1);
    QVERIFY(!list.parent(second).isValid());
    QCOMPARE(list.rowCount(second), 0);
    QVERIFY(!list.index(0, 1).isValid());
    QVERIFY(!list.index(0, 0, second).isValid());
}

// The list lives only in the inner block, so its destructor runs before the two checks.
void TestQmlListModelWrapper::ownsNoItems()
{
    QObject owner;
    QPointer<QObject> outside = named("outside", &owner);
    QPointer<QObject> child;
    {
        QmlListModelWrapper list;
        list.append(outside);
        // This object's Qt parent is the list itself, so QObject's destructor deletes it with the
        // list.
        child = named("child", &list);
        list.append(child);
    }
    // The list forgets its items; only its own Qt children go with it.
    QVERIFY(outside);
    QVERIFY(!child);
}

// Appending k3, first, k1, second reads k2(second), k1, k2(first), k3. An ascending sort gives k1,
// second, first, k3: the equal keys keep their order from before the sort, so the sort is stable.
void TestQmlListModelWrapper::sortByPredReordersInPlace()
{
    QObject owner;
    QmlListModelWrapper list;
    // Two items share the key "k2" to show the sort keeps their order.
    QObject *first = named("k2", &owner);
    QObject *second = named("k2", &owner);
    for (QObject *o : {named("k3", &owner), first, named("k1", &owner), second})
        list.append(o);
    QCOMPARE(namesOf(list), (QStringList{"k2", "k1", "k2", "k3"}));
    QCOMPARE(list.at(0), second);

    // A persistent index on k3 shows that sortByPred reports a layout change and moves persistent
    // indexes, rather than resetting the model.
    const QPersistentModelIndex followK3(list.index(3, 0));
    // QSignalSpy needs these argument types registered to record layoutChanged.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    QSignalSpy sizeSpy(&list, &QmlListModelWrapper::sizeChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);

    list.sortByPred([](const QObject *l, const QObject *r) { return l->objectName() < r->objectName(); });

    QCOMPARE(namesOf(list), (QStringList{"k1", "k2", "k2", "k3"}));
    QCOMPARE(list.at(1), second);
    QCOMPARE(list.at(2), first);
    // Sorting changes no size and causes no reset, only a single layoutChanged.
    QCOMPARE(sizeSpy.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(layout.count(), 1);
    QCOMPARE(followK3.row(), 3);
    QCOMPARE(followK3.data().value<QObject *>()->objectName(), QStringLiteral("k3"));

    // In descending order k3 moves to row 0, and the persistent index follows it there.
    list.sortByPred([](const QObject *l, const QObject *r) { return l->objectName() > r->objectName(); });
    QCOMPARE(namesOf(list), (QStringList{"k3", "k2", "k2", "k1"}));
    QCOMPARE(followK3.row(), 0);
}

// Checks QML bindings against the list: size drives a binding, at() is callable from script, a
// Repeater delegate reads the object through the role "item", and a list declared in QML starts
// empty.
void TestQmlListModelWrapper::qmlViewsFollowTheList()
{
    // Registers the type under the import the QML below uses, so QML can create its own instance.
    qmlRegisterType<QmlListModelWrapper>("pt.norvale", 1, 0, "QmlListWrapper");
    QObject owner;
    QmlListModelWrapper list;
    for (const char *name : {"A", "B", "C"})
        list.append(named(name, &owner));

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("list", &list);
    QQmlComponent component(&engine);
    // `outside` asks for one past the end; `ownSize` reads the fresh instance declared in QML.
    component.setData(R"(
        import QtQuick 2.0
        import pt.norvale 1.0
        Item {
            property int count: list.size
            property var first: list.at(0)
            property var outside: list.at(list.size)
            property int ownSize: own.size
            QmlListWrapper { id: own }
            Repeater { id: view; model: list; delegate: Item { property string label: item.objectName } }
            function labels() {
                var all = [];
                for (var i = 0; i < view.count; ++i)
                    all.push(view.itemAt(i).label);
                return all.join(",");
            }
        })", QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    // Calls the QML labels() function, which joins the delegates' labels in view order.
    const auto labels = [&] {
        QVariant result;
        QMetaObject::invokeMethod(root.get(), "labels", Q_RETURN_ARG(QVariant, result));
        return result.toString();
    };
    QCOMPARE(labels(), QStringLiteral("C,B,A"));
    QCOMPARE(root->property("count").toInt(), 3);
    QCOMPARE(root->property("first").value<QObject *>(), list.at(0));
    // A past-the-end at() from QML gives nullptr, which may arrive either as a null variant or as
    // a null QObject.
    QVERIFY(root->property("outside").isNull() || !root->property("outside").value<QObject *>());
    QCOMPARE(root->property("ownSize").toInt(), 0);

    // The reset caused by append rebuilds the Repeater with D first.
    list.append(named("D", &owner));
    QCOMPARE(labels(), QStringLiteral("D,C,B,A"));
    QCOMPARE(root->property("count").toInt(), 4);

    // In D, C, B, A, row 1 is C.
    list.remove(list.at(1));
    QCOMPARE(labels(), QStringLiteral("D,B,A"));
    QCOMPARE(root->property("count").toInt(), 3);

    // The layoutChanged from the sort is enough for the Repeater to redraw in the new order.
    list.sortByPred([](const QObject *l, const QObject *r) { return l->objectName() < r->objectName(); });
    QCOMPARE(labels(), QStringLiteral("A,B,D"));
}

// The orphan has no Qt parent, and the list owns nothing, so the test creates it and deletes it
// itself.
void TestQmlListModelWrapper::parentlessItemsSurviveQml()
{
    // The list hands out objects it does not own; QML taking one through at()
    // must not make it the garbage collector's.
    QmlListModelWrapper list;
    auto *orphan = new QObject;
    orphan->setObjectName("orphan");
    QPointer<QObject> guard(orphan);
    list.append(orphan);

    {
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("list", &list);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick 2.0
            Item {
                function touch() { var o = list.at(0); return o.objectName; }
            })", QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVariant name;
        QMetaObject::invokeMethod(root.get(), "touch", Q_RETURN_ARG(QVariant, name));
        QCOMPARE(name.toString(), QStringLiteral("orphan"));
        // The engine frees collected QObjects through deleteLater, so deferred deletes are flushed
        // before checking; without the flush a wrong deletion would not yet show.
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
    }
    // Flushing again after the engine is destroyed catches a deletion queued during its teardown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard);
    QCOMPARE(list.at(0), orphan);
    // The test deletes the orphan, because nothing else owns it.
    delete orphan;
}

QTEST_MAIN(TestQmlListModelWrapper)
#include "tst_qmllistmodelwrapper.moc"
