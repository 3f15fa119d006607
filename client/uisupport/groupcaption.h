#pragma once

class QGroupBox;

// Puts the group's caption on its frame line, as the panel groups are designed, whatever the
// application style does with it (some styles set a big caption above the frame). Only the group
// itself changes: its children keep their places, style, font and palette.
void putCaptionOnFrame(QGroupBox *group);
