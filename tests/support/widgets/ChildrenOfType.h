#pragma once
// The app's widgets carry no meta-object of their own, so a widget test finds them by their C++
// type. Header only.
#include <QObject>
#include <QString>

#include <vector>

namespace tandril::test {

// Every object of type `T` inside `in`, in Qt's child order.
template <class T>
std::vector<T*> all(const QObject* in) {
    std::vector<T*> out;
    for (auto* o : in->findChildren<QObject*>())
        if (auto* t = dynamic_cast<T*>(o)) out.push_back(t);
    return out;
}

// The first of them; none when there is none.
template <class T>
T* first(const QObject* in) {
    for (auto* o : in->findChildren<QObject*>())
        if (auto* t = dynamic_cast<T*>(o)) return t;
    return nullptr;
}

// The object called `name` inside `in`, when it is of type `T`; none otherwise.
template <class T>
T* named(const QObject* in, const QString& name) {
    return dynamic_cast<T*>(in->findChild<QObject*>(name));
}

}  // namespace tandril::test
