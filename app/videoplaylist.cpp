/*
 * Implements a screensaver video entry and a playlist whose videos live in a QmlListModelWrapper
 * that it owns as a Qt child; empty, size and at all read through that wrapper.
 */
#include "app/videoplaylist.h"

#include "ui/qmllistmodelwrapper.h"

VideoFile::VideoFile(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    emit pathChanged();
}

VideoFile::~VideoFile() = default;

VideoPlaylist::VideoPlaylist(QObject *parent)
    : QObject(parent)
    , m_list(new QmlListModelWrapper(this))
{
    // QML reads `list` only when it knows the pointer type.
    qRegisterMetaType<QmlListModelWrapper *>();
}

VideoPlaylist::~VideoPlaylist() = default;

bool VideoPlaylist::empty() const
{
    // The playlist keeps no count of its own; emptiness is the wrapper's size.
    return m_list->size() == 0;
}

int VideoPlaylist::size() const
{
    return m_list->size();
}

QObject *VideoPlaylist::at(int index) const
{
    return m_list->at(index);
}
