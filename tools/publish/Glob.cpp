#include "Glob.h"

namespace publish {

namespace {

// Copies a character class starting at `i` ("["); returns the index after "]", or -1.
qsizetype convertClass(const QString& p, qsizetype i, QString& rx) {
    qsizetype j = i + 1;
    QString body;
    bool negate = false;
    if (j < p.size() && (p[j] == QLatin1Char('!') || p[j] == QLatin1Char('^'))) {
        negate = true;
        ++j;
    }
    bool first = true;
    for (; j < p.size(); ++j) {
        const QChar c = p[j];
        if (c == QLatin1Char(']') && !first)
            break;
        first = false;
        if (c == QLatin1Char('\\') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
            c == QLatin1Char('^'))
            body += QLatin1Char('\\');
        body += c;
    }
    if (j >= p.size())
        return -1;
    rx += QStringLiteral("(?!/)[") + (negate ? QStringLiteral("^") : QString()) + body +
          QLatin1Char(']');
    return j + 1;
}

} // namespace

bool GlobSet::add(const QString& pattern, QString* error) {
    QString p = pattern;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool nameOnly = !p.contains(QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    if (p.isEmpty()) {
        *error = QStringLiteral("empty pattern");
        return false;
    }
    QString rx;
    for (qsizetype i = 0; i < p.size();) {
        const QChar c = p[i];
        if (c == QLatin1Char('*')) {
            if (i + 1 < p.size() && p[i + 1] == QLatin1Char('*')) {
                i += 2;
                if (i < p.size() && p[i] == QLatin1Char('/')) {
                    ++i;
                    rx += QStringLiteral("(?:.*/)?");
                } else {
                    rx += QStringLiteral(".*");
                }
            } else {
                ++i;
                rx += QStringLiteral("[^/]*");
            }
        } else if (c == QLatin1Char('?')) {
            ++i;
            rx += QStringLiteral("[^/]");
        } else if (c == QLatin1Char('[')) {
            const qsizetype next = convertClass(p, i, rx);
            if (next < 0) {
                rx += QStringLiteral("\\[");
                ++i;
            } else {
                i = next;
            }
        } else {
            rx += QRegularExpression::escape(QString(c));
            ++i;
        }
    }
    QRegularExpression re(QRegularExpression::anchoredPattern(rx),
                          QRegularExpression::DotMatchesEverythingOption);
    if (!re.isValid()) {
        *error = QStringLiteral("invalid pattern \"%1\": %2").arg(pattern, re.errorString());
        return false;
    }
    patterns_.push_back({re, nameOnly});
    return true;
}

bool GlobSet::matches(const QString& relPath) const {
    const QString name = relPath.mid(relPath.lastIndexOf(QLatin1Char('/')) + 1);
    for (const Pattern& p : patterns_) {
        if (p.rx.match(p.nameOnly ? name : relPath).hasMatch())
            return true;
    }
    return false;
}

} // namespace publish
