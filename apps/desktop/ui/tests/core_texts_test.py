#!/usr/bin/env python3
"""What tools/core_texts.py reads out of C++ sources: the texts, the patterns with their values,
and what it leaves out."""

import os
import sys
import unittest

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import core_texts  # noqa: E402

SOURCE = r'''
// "комментарий" is not a text, nor is /* "этот" */ one
inline constexpr std::string_view kFixed = "адрес релея не разбирается как адрес";
constexpr auto kUrl = "https://x//y";  std::string s = "ещё " "одна строка";
return base::fail("сеть «" + std::string(label) + "» отключена (разрешено: " + allowed + ")");
return base::fail(std::string("не удалось сохранить: ") + error.text);
return base::with_value("шлюз недоступен ({}): повторите", status);
std::fprintf(stderr, "[registry] реестр не записан: %s\n", reason.c_str());
std::cerr << "[group] задание " << id << ": НЕ поставлено\n";
auto x = ok ? "да" : "нет";
text += " (повод: " + why + ")";
return R"(сырой "текст")";
auto y = std::to_string(n) + " байт вместо 42";
auto z = "\u00abкавычки\u00bb\n";
'''


class CoreTextsTest(unittest.TestCase):
    def test_the_texts_and_patterns_of_a_source(self):
        self.assertEqual(
            core_texts.texts_of(SOURCE),
            [
                "адрес релея не разбирается как адрес",
                "ещё одна строка",
                "сеть «{1}» отключена (разрешено: {2})",
                "не удалось сохранить: {1}",
                "шлюз недоступен ({1}): повторите",
                "да",
                "нет",
                " (повод: {1})",
                'сырой "текст"',
                "{1} байт вместо 42",
                "«кавычки»\n",
            ],
        )

    def test_a_word_searched_for_is_not_listed(self):
        self.assertEqual(core_texts.texts_of('constexpr std::array kWords = {"version", "верси"};'), [])


if __name__ == "__main__":
    unittest.main()
