#pragma once
// The launcher's skin, drawn from code: the window background, the button pictures of both
// languages and the four layers of both progress bars, placed as in the window's layout.
#include <QImage>
#include <QRect>
#include <QString>

#include <map>
#include <vector>

namespace skingen {

struct Fonts {
    QString latin; // Trajan-style capitals (Cinzel)
    QString cjk;   // Traditional Chinese
};

struct Skin {
    std::map<int, QImage> pack;                   // image pack, by number
    std::vector<std::pair<QString, QImage>> form; // form pictures, by file name
};

// Where the window's controls sit (x, y, width, height).
namespace layout {
inline const QRect CloseBtn(724, 140, 13, 11);
inline const QRect MinBtn(705, 162, 13, 11);
inline const QRect WebsiteBtn(231, 434, 102, 27);
inline const QRect ForumBtn(8, 34, 121, 21);
inline const QRect FbBtn(451, 434, 102, 27);
inline const QRect CpBtn(341, 434, 102, 27);
inline const QRect StartBtn(617, 458, 146, 109);
inline const QRect FullCheckBtn(100, 481, 120, 31);
inline const QRect CancelBtn(100, 518, 120, 31);
inline const QRect EngBtn(479, 8, 19, 12);
inline const QRect SecondLangBtn(504, 8, 19, 12);
inline const QRect FileProgress(249, 479, 279, 26);
inline const QRect TotalProgress(249, 505, 279, 30);
} // namespace layout

Skin drawSkin(const Fonts& fonts);

} // namespace skingen
