#pragma once
#include <QList>
#include <QPair>
#include <QString>

// A small map that keeps insertion order; replacing a value keeps its position. Lookups are linear,
// which is faster than hashing for the few dozen keys an entry holds.
template <typename V>
class OrderedMap {
public:
    using Entry = QPair<QString, V>;

    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    V value(const QString& key, const V& fallback = V()) const
    {
        const int i = indexOf(key);
        return i < 0 ? fallback : entries_[i].second;
    }
    const V* find(const QString& key) const
    {
        const int i = indexOf(key);
        return i < 0 ? nullptr : &entries_[i].second;
    }
    void insert(const QString& key, V value)
    {
        const int i = indexOf(key);
        if (i < 0)
            entries_.append({key, std::move(value)});
        else
            entries_[i].second = std::move(value);
    }
    bool remove(const QString& key)
    {
        const int i = indexOf(key);
        if (i < 0)
            return false;
        entries_.removeAt(i);
        return true;
    }
    int indexOf(const QString& key) const
    {
        for (int i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key)
                return i;
        return -1;
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    void clear() { entries_.clear(); }
    void reserve(qsizetype n) { entries_.reserve(n); }
    QStringList keys() const
    {
        QStringList out;
        out.reserve(entries_.size());
        for (const auto& e : entries_)
            out.append(e.first);
        return out;
    }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    QList<Entry> entries_;
};
