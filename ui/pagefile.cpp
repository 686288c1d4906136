#include "ui/pagefile.h"

#include <QQmlContext>
#include <QUrl>

QString qmlPageFile(const QObject *page, const QUrl &folder)
{
    QQmlContext *const declared = page ? qmlContext(page) : nullptr;
    if (!declared)
        return QString();
    QUrl url = declared->baseUrl();
    // A page loaded from its own file sits in that file's context, under the
    // context of the file that loaded it. One made by a Component sits in a
    // context of the file declaring the Component, under that file's own:
    // its type's file is then the context one step in, which the objects the
    // type made lead to (its base types' contexts lie further in).
    const QQmlContext *const around = declared->parentContext();
    if (around && around->baseUrl() == url) {
        for (const QObject *child : page->children()) {
            QQmlContext *context = qmlContext(child);
            while (context && context != declared && context->parentContext() != declared)
                context = context->parentContext();
            if (context && context != declared && context->contextObject() == page) {
                url = context->baseUrl();
                break;
            }
        }
    }
    if (!folder.isParentOf(url))
        return url.toString();
    QString base = folder.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return url.path().mid(base.size());
}
