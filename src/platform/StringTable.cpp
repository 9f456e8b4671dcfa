#include "StringTable.h"

#include "ResourceBlock.h"

namespace platform {

namespace {

bool unquote(QStringView quoted, QString* out) {
    if (quoted.size() < 2 || quoted.front() != u'"' || quoted.back() != u'"')
        return false;
    const QStringView body = quoted.mid(1, quoted.size() - 2);
    out->clear();
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar ch = body[i];
        if (ch == u'"')
            return false;
        if (ch != u'\\') {
            out->append(ch);
            continue;
        }
        if (++i == body.size())
            return false;
        switch (body[i].unicode()) {
        case u'n':
            out->append(u'\n');
            break;
        case u'"':
            out->append(u'"');
            break;
        case u'\\':
            out->append(u'\\');
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<StringTable> StringTable::parse(const QByteArray& utf8, QString* error) {
    StringTable table;
    const QString all = QString::fromUtf8(utf8);
    int lineNumber = 0;
    for (const QStringView line : QStringView(all).split(u'\n')) {
        ++lineNumber;
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const qsizetype tab = line.indexOf(u'\t');
        bool ok = false;
        const int number = tab > 0 ? line.left(tab).toInt(&ok) : 0;
        QString text;
        QStringView quoted = tab > 0 ? line.mid(tab + 1) : QStringView();
        if (quoted.endsWith(u'\r'))
            quoted.chop(1);
        if (!ok || !unquote(quoted, &text) || table.texts_.contains(number)) {
            if (error)
                *error = QStringLiteral("line %1 is malformed").arg(lineNumber);
            return std::nullopt;
        }
        table.texts_.insert(number, text);
    }
    return table;
}

const StringTable& StringTable::embedded() {
    static const StringTable table = [] {
        const ResourceBlock* block = ResourceBlock::self();
        if (block) {
            if (auto data = block->find(ResourceBlock::RcData, QStringLiteral("STRINGTABLE")))
                if (auto parsed = parse(*data))
                    return *parsed;
        }
        return StringTable();
    }();
    return table;
}

QStringList StringTable::block(int base) const {
    QStringList out;
    for (int n = base;; ++n) {
        const QString t = texts_.value(n);
        if (t.isEmpty())
            break;
        out.append(t);
    }
    return out;
}

} // namespace platform
