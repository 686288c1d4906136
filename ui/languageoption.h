#pragma once

#include <QObject>
#include <QString>

// One language of the greeting's language bar: the label shown (also the
// key of its flag image) and the translation file that shows it. An empty
// path stands for the language the screens are written in.
class LanguageOption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)

public:
    LanguageOption(const QString &name, const QString &path, QObject *parent = nullptr);
    ~LanguageOption() override;

    QString name() const { return m_name; }
    QString path() const { return m_path; }

signals:
    // The name is fixed at construction; the signal keeps QML bindings quiet.
    void nameChanged();

private:
    QString m_name;
    QString m_path;
};
