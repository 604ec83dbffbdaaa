/*
 * Turns a string of absolute path commands into a QPainterPath. A small cursor over the text
 * splits it into letters and numbers, and the main loop draws one segment per turn, repeating the
 * last command while more numbers follow. Text that does not fit stops the loop, and the path
 * built up to there is returned without an error.
 */
#include "SvgPathSubset.h"

#include <QString>

namespace {

class Reader {
  public:
    explicit Reader(QStringView data) : data_(data) {}

    void skipSeparators() {
        while (pos_ < data_.size() && (data_[pos_].isSpace() || data_[pos_] == u','))
            ++pos_;
    }

    bool atEnd() {
        skipSeparators();
        return pos_ >= data_.size();
    }

    bool atNumber() {
        skipSeparators();
        if (pos_ >= data_.size())
            return false;
        const QChar c = data_[pos_];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }

    // Reads without a bounds check, so atEnd() must have returned false just before; that call has
    // also skipped the separators.
    QChar command() { return data_[pos_++]; }

    // A sign ends the number unless it follows an e, so "3-2" reads as 3 and then -2, while "1e-2"
    // is one number. A second point does not end it: "1.5.5" is taken whole, fails to convert and
    // so ends the path.
    bool number(qreal& value) {
        if (!atNumber())
            return false;
        // The first character has already been accepted by atNumber(), a leading sign included.
        qsizetype end = pos_ + 1;
        while (end < data_.size()) {
            const QChar c = data_[end];
            const bool exponentSign = (c == u'-' || c == u'+') && (data_[end - 1] == u'e' || data_[end - 1] == u'E');
            if (!(c.isDigit() || c == u'.' || c == u'e' || c == u'E' || exponentSign))
                break;
            ++end;
        }
        bool ok = false;
        value = data_.mid(pos_, end - pos_).toDouble(&ok);
        pos_ = end;
        return ok;
    }

    bool point(QPointF& p) {
        qreal x = 0;
        qreal y = 0;
        if (!number(x) || !number(y))
            return false;
        p = QPointF(x, y);
        return true;
    }

  private:
    QStringView data_;
    qsizetype pos_ = 0;
};

} // namespace

QPainterPath svgPathSubset(QStringView data) {
    QPainterPath path;
    Reader reader(data);
    QChar command;
    while (!reader.atEnd()) {
        // A letter replaces the current command; a number leaves it in force, so "L1 2 3 4" draws
        // two lines.
        if (!reader.atNumber())
            command = reader.command();
        else if (command.isNull())
            return path;
        switch (command.unicode()) {
        case 'M': {
            QPointF p;
            if (!reader.point(p))
                return path;
            path.moveTo(p);
            command = u'L'; // further pairs after a move are lines
            break;
        }
        case 'L': {
            QPointF p;
            if (!reader.point(p))
                return path;
            path.lineTo(p);
            break;
        }
        case 'H': {
            qreal x = 0;
            if (!reader.number(x))
                return path;
            // A horizontal line keeps the y of the point reached so far, as V below keeps its x.
            path.lineTo(x, path.currentPosition().y());
            break;
        }
        case 'V': {
            qreal y = 0;
            if (!reader.number(y))
                return path;
            path.lineTo(path.currentPosition().x(), y);
            break;
        }
        case 'Q': {
            QPointF c;
            QPointF p;
            if (!reader.point(c) || !reader.point(p))
                return path;
            path.quadTo(c, p);
            break;
        }
        case 'C': {
            QPointF c1;
            QPointF c2;
            QPointF p;
            if (!reader.point(c1) || !reader.point(c2) || !reader.point(p))
                return path;
            path.cubicTo(c1, c2, p);
            break;
        }
        case 'Z':
            path.closeSubpath();
            // Cleared because Z takes no numbers: one that follows it finds no command and ends
            // the path, where a kept Z would loop without reading it.
            command = QChar();
            break;
        default:
            return path;
        }
    }
    return path;
}
