#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVector>

// Widget texts built in code: remembered untranslated, so that a language
// change can set them again through the translator.
class TrTexts
{
public:
    explicit TrTexts(const char *context) : m_context(context) {}

    template <typename T> T *add(T *object, const char *source, const char *property = "text")
    {
        m_entries.append({QPointer<QObject>(object), source, property});
        object->setProperty(property, QCoreApplication::translate(m_context, source));
        return object;
    }

    void retranslate() const
    {
        for (const auto &e : m_entries) {
            if (e.object)
                e.object->setProperty(e.property, QCoreApplication::translate(m_context, e.source));
        }
    }

private:
    struct Entry
    {
        QPointer<QObject> object;
        const char *source;
        const char *property;
    };
    const char *m_context;
    QVector<Entry> m_entries;
};
