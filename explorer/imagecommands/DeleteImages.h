#pragma once
// Borrar la imagen over the selected images of the contents list: one question per image, last
// to first, through the explorer's message form (Sí and No for one selected image; Sí, No,
// Cancelar, Sí a Todo and No a todo for more), until the user stops asking or cancels.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KovaItem;
class QWidget;

inline constexpr std::uint32_t kDeleteAskOne = 0x400C;
inline constexpr std::uint32_t kDeleteAskSeveral = 0x403E;
inline constexpr std::uint32_t kQuestionIcon = 0x40000000;
extern const char kDeleteQuestion[];
extern const char kDeleteCaption[];

// Visits `selected` (the selected list items in list order) from the last to the first. `ask`
// gets the message form's flags and answers 6, 7, 9 (No a todo), 10 (Sí a Todo) or anything else
// (stop); `remove` deletes one image and reports whether it went.
void DeleteSelectedImages(const std::vector<KovaItem*>& selected,
                          const std::function<int(std::uint32_t flags)>& ask,
                          const std::function<bool(KovaItem*)>& remove);
// Asks the delete question with the explorer's message form owned by `owner`; its answer.
int AskDeleteQuestion(QWidget* owner, std::uint32_t flags);
