#pragma once

#include "app/lockerapplication.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

// The application object of the touch-screen program: a GUI application
// whose event dispatch survives escaping exceptions, plus the QML engine.
class LockerGuiApplication : public LockerApplication
{
public:
    // The GUI application of the locker: an exception derived from
    // std::exception that escapes an event handler is logged and the event
    // counts as not handled; the event loop goes on.
    class App : public QGuiApplication
    {
    public:
        App(int &argc, char **argv);
        bool notify(QObject *receiver, QEvent *event) override;
    };

    LockerGuiApplication(int &argc, char **argv);
    ~LockerGuiApplication() override;

    QQmlApplicationEngine &qmlEngine() { return mQmlEngine; }

private:
    QQmlApplicationEngine mQmlEngine;
};
