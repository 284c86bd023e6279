#pragma once

// One crew party in the director window's grid: its colour and name, who is talking on it, and
// the director's talk and listen keys for it.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include "engine_bindings/records.hpp"
#include "kit/focus_ring.hpp"
#include "kit/palette.hpp"

namespace talvane {

class DirectorStation;

// A key whose whole face is drawn from a few values (fill, border, text or symbol). Its text is a
// state ("Speak to talk"): when one line is too narrow for it, it wraps onto a second line, and it
// is never shortened.
class FaceKey : public WithFocusRing<QAbstractButton> {
    Q_OBJECT
  public:
    struct Face {
        QString text;
        QString symbol;
        QFont font;
        Shade textColour;
        Shade fill;
        Shade border = Qt::transparent;  // transparent: none
        qreal borderWidth = 1;
        bool operator==(const Face&) const = default;
    };
    explicit FaceKey(QWidget* parent = nullptr);
    void setFace(const Face& face);
    const Face& face() const { return face_; }
    // What assistive technology reads as the key's value ("On", "Off", "Waiting for your voice").
    void setAccessibleValue(const QString& value);
    const QString& accessibleValue() const { return accessibleValue_; }
    // The text's lines at the key's present width (one or two).
    QStringList textLines() const;
    // Whether every line of the text fits inside the key.
    bool showsWholeText() const;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Face face_;
    QString accessibleValue_;
};

class DirectorTile : public QWidget {
    Q_OBJECT
  public:
    DirectorTile(DirectorStation& station, intercom_engine::PartyState party,
                 QWidget* parent = nullptr);
    void setParty(const intercom_engine::PartyState& party);
    // Reads the station again: keys, selection, talkers.
    void refresh();

    FaceKey* talkKey() const { return talk_; }
    FaceKey* listenKey() const { return listen_; }
    QString statusText() const;
    bool showsSpaceBadge() const;
    // Padding, heading, status line and keys, from the fonts in use: every tile is this high.
    static int naturalHeight();
    QSize sizeHint() const override { return {260, naturalHeight()}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    DirectorStation& station_;
    intercom_engine::PartyState party_;
    QColor colour_;
    Shade borderColour_;
    int borderWidth_ = 1;
    QWidget* dot_;
    QLabel* name_;
    QLabel* space_;
    QLabel* status_;
    FaceKey* talk_;
    FaceKey* listen_;
};

}  // namespace talvane
