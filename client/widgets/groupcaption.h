#pragma once

class QGroupBox;

// Puts the group's caption on its frame line, as the panel groups are designed, whatever the
// platform style does with it (some styles set a big caption above the frame). Only the frame and
// the caption change: the children keep their places. Call it once the group has its font.
void putCaptionOnFrame(QGroupBox *group);
