<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>varnel::browser::BrowserModel</name>
    <message numerus="yes">
        <source>%n entries that no storage lists</source>
        <translation>
            <numerusform>%n entry that no storage lists</numerusform>
            <numerusform>%n entries that no storage lists</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>varnel::browser::BrowserWindow</name>
    <message numerus="yes">
        <source>%n file(s) open</source>
        <translation>
            <numerusform>%n file open</numerusform>
            <numerusform>%n files open</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) written</source>
        <translation>
            <numerusform>%n file written</numerusform>
            <numerusform>%n files written</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>... and %n more</source>
        <translation>
            <numerusform>... and %n more</numerusform>
            <numerusform>... and %n more</numerusform>
        </translation>
    </message>
</context>
</TS>
