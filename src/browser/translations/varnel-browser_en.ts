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
    <message numerus="yes">
        <source>%n damaged element(s)</source>
        <translation>
            <numerusform>%n damaged element</numerusform>
            <numerusform>%n damaged elements</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n orphaned entries</source>
        <translation>
            <numerusform>%n orphaned entry</numerusform>
            <numerusform>%n orphaned entries</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n orphaned streams (%1 bytes) were not exported; --recover saves them</source>
        <translation>
            <numerusform>%n orphaned stream (%1 bytes) was not exported; --recover saves it</numerusform>
            <numerusform>%n orphaned streams (%1 bytes) were not exported; --recover saves them</numerusform>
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
        <source>... and %n more</source>
        <translation>
            <numerusform>... and %n more</numerusform>
            <numerusform>... and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n saved as NAME~N because the name was taken</source>
        <translation>
            <numerusform>%n element saved as NAME~N because its name was taken</numerusform>
            <numerusform>%n elements saved as NAME~N because their names were taken</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n saved with %XX because the target refuses characters of the name</source>
        <translation>
            <numerusform>%n element saved with %XX because the target refuses characters of its name</numerusform>
            <numerusform>%n elements saved with %XX because the target refuses characters of their names</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copied %n byte(s) as hex</source>
        <translation>
            <numerusform>Copied %n byte as hex</numerusform>
            <numerusform>Copied %n bytes as hex</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copied %n byte(s) as text</source>
        <translation>
            <numerusform>Copied %n byte as text</numerusform>
            <numerusform>Copied %n bytes as text</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) written to %1</source>
        <translation>
            <numerusform>%n file written to %1</numerusform>
            <numerusform>%n files written to %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Export cancelled: the unfinished file %2 was removed; the %n file(s) finished before stay in %1</source>
        <translation>
            <numerusform>Export cancelled: the unfinished file %2 was removed; the %n file finished before stays in %1</numerusform>
            <numerusform>Export cancelled: the unfinished file %2 was removed; the %n files finished before stay in %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Export cancelled: the %n file(s) finished before stay in %1</source>
        <translation>
            <numerusform>Export cancelled: the %n file finished before stays in %1</numerusform>
            <numerusform>Export cancelled: the %n files finished before stay in %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>varnel::browser::ImageChooser</name>
    <message numerus="yes">
        <source>%n file(s) in %1</source>
        <translation>
            <numerusform>%n file in %1</numerusform>
            <numerusform>%n files in %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Stopped: %n file(s) found in %1 so far</source>
        <translation>
            <numerusform>Stopped: %n file found in %1 so far</numerusform>
            <numerusform>Stopped: %n files found in %1 so far</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) found in %1 before the walk broke off</source>
        <translation>
            <numerusform>%n file found in %1 before the walk broke off</numerusform>
            <numerusform>%n files found in %1 before the walk broke off</numerusform>
        </translation>
    </message>
</context>
</TS>
