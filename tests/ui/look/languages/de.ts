<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MainWindow</name>
    <message>
        <source>English</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>You must restart the application to change the language of the user interface.</source>
        <translation>Die Sprache der Oberfläche wechselt beim nächsten Start des Programms.</translation>
    </message>
</context>
</TS>
